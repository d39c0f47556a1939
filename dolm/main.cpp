// dolm: prints line-printer documents on real printers, as XML, raw, or through a print server.
#include "dolm/front/entry.h"

int main(int argc, char** argv) {
    return dolm::run_program(argc, argv);
}

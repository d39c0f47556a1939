// dolmtopdf: the CUPS filter that draws line-printer documents as dolm does.
#include "dolm/front/filter_entry.h"

int main(int argc, char** argv) {
    return dolm::run_filter(argc, argv);
}

#include "dolm/local/local_server.h"

#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace dolm {

local_server::local_server(client& c) : client_(c) {}

void local_server::xml(unsigned lines_per_page) {
    xml_printer printer(client_.output(), dolm_code_page());
    interpret(printer, client_.input(), lines_per_page);
}

}  // namespace dolm

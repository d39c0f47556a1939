#include "dolm/local/local_server.h"

#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace dolm {

local_server::local_server(client& c) : client_(c) {}

void local_server::xml(unsigned lines_per_page) {
    const code_page& page = dolm_code_page();
    xml_printer printer(client_.output(), page);
    interpret(printer, client_.input(), lines_per_page, page);
}

}  // namespace dolm

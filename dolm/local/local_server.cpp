/*
 * Renders the client's input as XML, giving printer and interpreter the same code page from the
 * settings so that both read bytes alike.
 */
#include "dolm/local/local_server.h"

#include "dolm/platform/settings.h"
#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace dolm {

local_server::local_server(client& c, const settings& s) : client_(c), settings_(s) {}

void local_server::xml(unsigned lines_per_page) {
    const code_page& page = drawing_code_page(settings_);
    xml_printer printer(client_.output(), page);
    interpret(printer, client_.input(), lines_per_page, page);
}

}  // namespace dolm

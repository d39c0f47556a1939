#include "dolm/local/server_linux.h"

#include <stdexcept>

namespace dolm {

// The spooler back end is not built yet; these report it plainly.
void server_linux::info() {
    throw std::runtime_error("not supported");
}

void server_linux::print_raw(const std::string&, bool, unsigned) {
    throw std::runtime_error("not supported");
}

void server_linux::print(const std::string&, unsigned, unsigned, const document_layout&) {
    throw std::runtime_error("not supported");
}

std::string server_linux::system_name() {
    return "Linux";
}

std::string server_linux::default_printer() {
    return {};
}

void server_linux::printers(std::vector<std::string>& names) {
    names.clear();
}

}  // namespace dolm

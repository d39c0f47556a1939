#include "dolm/base/client.h"

#include <iostream>

namespace dolm {

local_client::local_client(std::istream& in, std::ostream& out)
    : local_client(in, out, std::cerr) {}

std::string local_client::resolve_bitmap(const std::string& file) {
    return file;
}

void local_client::warning(const std::string& text) {
    // One whole line, flushed: a warning must not wait behind the document being printed.
    warnings_ << "attenzione: " << text << '\n' << std::flush;
}

}  // namespace dolm

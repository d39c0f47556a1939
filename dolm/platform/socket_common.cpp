// The parts of socket_handle and the port resolver that need no system call of their own.
#include "dolm/platform/socket_common.h"

#include <cctype>

#include "dolm/base/socket_handle.h"

namespace dolm {

// The value atoi would give, reduced to its low 16 bits: blanks, an optional sign, then the
// leading digits. Only the value modulo 65536 matters, so overflow never arises.
std::uint16_t leading_number_low16(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xffffU;
    }
    if (negative) value = (0x10000U - value) & 0xffffU;
    return static_cast<std::uint16_t>(value);
}

socket_handle::~socket_handle() {
    close();
}

socket_handle::socket_handle(socket_handle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = invalid_socket;
}

socket_handle& socket_handle::operator=(socket_handle&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = invalid_socket;
    }
    return *this;
}

void socket_handle::listen(const std::string& host, const std::string& port) {
    listen_on(resolve_host(host), resolve_port(port));
}

}  // namespace dolm

// The parts of socket_handle that need no system call of their own, shared by both systems.
#include "dolm/platform/socket_handle.h"

namespace dolm {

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

#include "dolm/platform/server_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace dolm {

std::string peer_address_text(native_socket socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.ss_family != AF_INET) {
        return "<unknown>";
    }
    char text[INET_ADDRSTRLEN];
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return "<unknown>";
    return text;
}

std::tm local_time_now() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

unsigned long current_thread_id() noexcept {
    return static_cast<unsigned long>(gettid());
}

void abort_connection(native_socket socket) noexcept {
    shutdown(socket, SHUT_RDWR);
}

}  // namespace dolm

// The connection server's needs on Windows: peer address, local time, thread identifier, abort.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <ctime>

#include "dolm/platform/server_host.h"

namespace dolm {

std::string peer_address_text(native_socket socket) {
    sockaddr_storage address{};
    int size = sizeof address;
    if (getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &size) !=
            0 ||
        address.ss_family != AF_INET) {
        return "<unknown>";
    }
    char text[INET_ADDRSTRLEN];
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return "<unknown>";
    return text;
}

std::tm local_time_now() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    return local;
}

unsigned long current_thread_id() noexcept {
    return GetCurrentThreadId();
}

void abort_connection(native_socket socket) noexcept {
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

bool connection_gone(native_socket socket) noexcept {
    const auto s = static_cast<SOCKET>(socket);
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = POLLRDNORM;
    if (WSAPoll(&entry, 1, 0) != 1) return false;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    // Readable: either data waits (the client is there) or the peer has closed (0 bytes).
    char byte;
    const int got = recv(s, &byte, 1, MSG_PEEK);
    return got == 0 || (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

descriptor_reserve::descriptor_reserve() noexcept = default;

descriptor_reserve::~descriptor_reserve() = default;

native_socket descriptor_reserve::accept_spare(native_socket listening) noexcept {
    const SOCKET accepted = accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    return accepted == INVALID_SOCKET ? invalid_socket : static_cast<native_socket>(accepted);
}

bool out_of_descriptors(int error) noexcept {
    return error == WSAEMFILE || error == WSAENOBUFS;
}

}  // namespace dolm

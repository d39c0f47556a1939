#include "dolm/platform/server_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace dolm {

std::string peer_address_text(int socket) {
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

void abort_connection(int socket) noexcept {
    shutdown(socket, SHUT_RDWR);
}

bool connection_gone(int socket) noexcept {
    pollfd entry{socket, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) != 1) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

descriptor_reserve::descriptor_reserve() noexcept
    : spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

descriptor_reserve::~descriptor_reserve() {
    if (spare_ >= 0) close(spare_);
}

int descriptor_reserve::accept_spare(int listening) noexcept {
    if (spare_ >= 0) close(spare_);
    int accepted;
    do {
        accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return accepted;
}

bool out_of_descriptors(int error) noexcept {
    return error == EMFILE || error == ENFILE;
}

}  // namespace dolm

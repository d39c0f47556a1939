/*
 * Answers the connection server's questions with POSIX and Linux calls. The functions do not
 * depend on one another, and a failed call comes back as a value: a placeholder text, an empty
 * list, false or a negative descriptor. Only descriptor_reserve keeps state, its spare descriptor,
 * and out_of_descriptors recognises the errors for which that spare is held.
 */
#include "dolm/platform/server_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

std::vector<ipv4_subnet> local_subnets() {
    std::vector<ipv4_subnet> subnets;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return subnets;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so the null tests must come before
        // sa_family is read.
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr ||
            i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0 ||
            (i->ifa_flags & IFF_POINTOPOINT) != 0) {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        subnets.push_back({ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr)});
    }
    freeifaddrs(list);
    return subnets;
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

bool connection_gone(native_socket socket) noexcept {
    // POLLRDHUP has to be requested; POLLHUP, POLLERR and POLLNVAL are reported unasked.
    pollfd entry{socket, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) != 1) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

descriptor_reserve::descriptor_reserve() noexcept
    : spare_(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

descriptor_reserve::~descriptor_reserve() {
    if (spare_ >= 0) close(spare_);
}

native_socket descriptor_reserve::accept_spare(native_socket listening) noexcept {
    // The close must come before accept4, since it frees the descriptor that accept4 takes.
    if (spare_ >= 0) close(spare_);
    int accepted;
    do {
        accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    // This open can fail while the accepted connection holds the freed descriptor. spare_ is then
    // -1, and the next call skips the close and simply tries to accept.
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return accepted;
}

bool out_of_descriptors(int error) noexcept {
    return error == EMFILE || error == ENFILE;
}

}  // namespace dolm

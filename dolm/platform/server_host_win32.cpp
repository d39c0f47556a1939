// The connection server's needs on Windows: peer address, local time, thread identifier, abort.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <iphlpapi.h>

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

std::vector<ipv4_subnet> local_subnets() {
    std::vector<ipv4_subnet> subnets;
    // A first guess. On ERROR_BUFFER_OVERFLOW the call writes the size it needs into `size`, and
    // the next round resizes the buffer to it. It is a loop because the adapter list can grow
    // between two calls.
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result;
    do {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    } while (result == ERROR_BUFFER_OVERFLOW);
    if (result != NO_ERROR) return subnets;
    // The adapter list and the addresses it points to lie inside `buffer`, which must therefore
    // stay unchanged until the loop ends; nothing is freed separately.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_PPP) continue;
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* where = u->Address.lpSockaddr;
            if (where == nullptr || where->sa_family != AF_INET) continue;
            const unsigned bits = u->OnLinkPrefixLength > 32 ? 32 : u->OnLinkPrefixLength;
            // A prefix of 24 shifts by 8 and gives 0xFFFFFF00. Prefix 0 is handled apart because
            // shifting a 32-bit value by 32 is undefined, and the clamp above keeps the shift
            // count from going below 0.
            const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
            subnets.push_back(
                {ntohl(reinterpret_cast<const sockaddr_in*>(where)->sin_addr.s_addr), mask});
        }
    }
    return subnets;
}

std::tm local_time_now() noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The Microsoft form takes the destination first, the reverse of localtime_r.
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
    // The zero timeout returns at once; no event and a failed poll both count as a connection that
    // is still there.
    if (WSAPoll(&entry, 1, 0) != 1) return false;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    // Readable: either data waits (the client is there) or the peer has closed (0 bytes).
    char byte;
    // MSG_PEEK leaves the byte in the queue, so the connection's own reader still receives it.
    const int got = recv(s, &byte, 1, MSG_PEEK);
    return got == 0 || (got == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

// spare_ keeps its -1 here: nothing is acquired, so the destructor has nothing to release.
descriptor_reserve::descriptor_reserve() noexcept = default;

descriptor_reserve::~descriptor_reserve() = default;

native_socket descriptor_reserve::accept_spare(native_socket listening) noexcept {
    const SOCKET accepted = accept(static_cast<SOCKET>(listening), nullptr, nullptr);
    // Winsock's failure value is translated to invalid_socket, the one that callers compare with.
    return accepted == INVALID_SOCKET ? invalid_socket : static_cast<native_socket>(accepted);
}

bool out_of_descriptors(int error) noexcept {
    return error == WSAEMFILE || error == WSAENOBUFS;
}

}  // namespace dolm

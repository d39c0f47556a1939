// Windows Sockets: the socket_handle operations, the endpoint resolvers and the host name.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <climits>
#include <optional>

#include "dolm/base/port_number.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/socket_handle.h"
#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

// Winsock is started once when the program starts (version 2.2) and cleaned up when it ends.
// Its start-up result is not examined: a failed start shows as the first socket call's error.
struct winsock_session {
    winsock_session() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_session() { WSACleanup(); }
};
const winsock_session session;

[[noreturn]] void fail(const char* call) {
    throw socket_error(call, static_cast<std::uint32_t>(WSAGetLastError()));
}

SOCKET as_socket(native_socket handle) {
    return static_cast<SOCKET>(handle);
}

sockaddr_in make_address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = port;
    return result;
}

}  // namespace

void query_host_name(char* buffer, std::size_t size) {
    const int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (gethostname(buffer, limit) != 0) fail("gethostname");
}

std::uint32_t resolve_host(const std::string& host) {
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) return dotted.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (code != 0 || answer == nullptr) {
        throw socket_error("gethostbyname",
                           static_cast<std::uint32_t>(code != 0 ? code : WSAHOST_NOT_FOUND));
    }
    const std::uint32_t address =
        reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(answer);
    return address;
}

std::uint16_t resolve_port(const std::string& port) {
    if (const std::optional<std::uint16_t> number = port_number(port)) return htons(*number);
    // Winsock keeps the answer per thread, so the lookup is safe on connection threads.
    const servent* found = getservbyname(port.c_str(), nullptr);
    if (found == nullptr) fail("getservbyname");
    return static_cast<std::uint16_t>(found->s_port);
}

void socket_handle::adopt(native_socket handle, const char* call) {
    if (handle == invalid_socket) fail(call);
    close();
    handle_ = handle;
    const linger zero{1, 0};
    const BOOL on = TRUE;
    if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&zero),
                   sizeof zero) != 0 ||
        setsockopt(as_socket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
        fail("setsockopt");
    }
}

void socket_handle::listen_on(std::uint32_t address, std::uint16_t port) {
    adopt(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)), "socket");
    // Without exclusive use another program could bind the same port beside this server.
    const BOOL exclusive = TRUE;
    setsockopt(as_socket(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in where = make_address(address, port);
    if (::bind(as_socket(handle_), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        fail("bind");
    }
    if (::listen(as_socket(handle_), SOMAXCONN) != 0) fail("listen");
}

void socket_handle::connect(const std::string& host, const std::string& port) {
    const std::uint32_t address = resolve_host(host);
    const std::uint16_t number = resolve_port(port);
    adopt(static_cast<native_socket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)), "socket");
    const sockaddr_in where = make_address(address, number);
    if (::connect(as_socket(handle_), reinterpret_cast<const sockaddr*>(&where), sizeof where) !=
        0) {
        fail("connect");
    }
}

void socket_handle::accept(socket_handle& listening, std::uint32_t* peer) {
    sockaddr_storage from{};
    int size = sizeof from;
    adopt(static_cast<native_socket>(
              ::accept(as_socket(listening.handle_), reinterpret_cast<sockaddr*>(&from), &size)),
          "accept");
    if (peer != nullptr) {
        *peer = from.ss_family == AF_INET
                    ? reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr
                    : 0;
    }
}

void socket_handle::set_timeout(std::chrono::milliseconds limit) {
    const DWORD ms = limit.count() > 0x7fffffff ? 0x7fffffffU : static_cast<DWORD>(limit.count());
    if (setsockopt(as_socket(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0 ||
        setsockopt(as_socket(handle_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0) {
        fail("setsockopt");
    }
}

std::size_t socket_handle::receive(char* buffer, std::size_t size) {
    const int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int got = ::recv(as_socket(handle_), buffer, limit, 0);
    if (got == SOCKET_ERROR) fail("recv");
    return static_cast<std::size_t>(got);
}

void socket_handle::send(const char* data, std::size_t size) {
    while (size > 0) {
        const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        const int sent = ::send(as_socket(handle_), data, chunk, 0);
        if (sent == SOCKET_ERROR) fail("send");
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

bool socket_handle::wait_readable(std::chrono::milliseconds timeout) {
    WSAPOLLFD entry{};
    entry.fd = as_socket(handle_);
    entry.events = POLLRDNORM;
    const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int ready = WSAPoll(&entry, 1, ms);
    if (ready == SOCKET_ERROR) fail("poll");
    return ready > 0;
}

void socket_handle::shutdown_send() noexcept {
    if (handle_ != invalid_socket) ::shutdown(as_socket(handle_), SD_SEND);
}

void socket_handle::close() noexcept {
    if (handle_ != invalid_socket) {
        ::closesocket(as_socket(handle_));
        handle_ = invalid_socket;
    }
}

std::uint16_t socket_handle::local_port() const {
    sockaddr_in where{};
    int size = sizeof where;
    if (::getsockname(as_socket(handle_), reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        fail("getsockname");
    }
    return ntohs(where.sin_port);
}

}  // namespace dolm

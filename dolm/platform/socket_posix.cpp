// BSD sockets: the socket_handle operations, the endpoint resolvers.
#include "dolm/platform/socket_handle.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "dolm/base/port_number.h"
#include "dolm/platform/errors.h"

namespace dolm {

namespace {

[[noreturn]] void fail(const char* call) {
    throw socket_error(call, static_cast<std::uint32_t>(errno));
}

sockaddr_in make_address(std::uint32_t address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = port;
    return result;
}

}  // namespace

std::uint32_t resolve_host(const std::string& host) {
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) return dotted.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (code != 0 || answer == nullptr) {
        const int number = code == EAI_SYSTEM ? errno : (code < 0 ? -code : code);
        throw socket_error("gethostbyname", static_cast<std::uint32_t>(number),
                           code == EAI_SYSTEM ? nullptr : gai_strerror(code));
    }
    const std::uint32_t address =
        reinterpret_cast<const sockaddr_in*>(answer->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(answer);
    return address;
}

std::uint16_t resolve_port(const std::string& port) {
    if (const std::optional<std::uint16_t> number = port_number(port)) return htons(*number);
    servent entry{};
    servent* found = nullptr;
    std::vector<char> scratch(4096);
    const int code =
        getservbyname_r(port.c_str(), nullptr, &entry, scratch.data(), scratch.size(), &found);
    if (code != 0 || found == nullptr) {
        throw socket_error("getservbyname", static_cast<std::uint32_t>(code != 0 ? code : ENOENT),
                           "unknown service name");
    }
    return static_cast<std::uint16_t>(found->s_port);
}

void socket_handle::adopt(native_socket handle, const char* call) {
    if (handle == invalid_socket) fail(call);
    close();
    handle_ = handle;
    const linger zero{1, 0};
    const int on = 1;
    if (setsockopt(handle_, SOL_SOCKET, SO_LINGER, &zero, sizeof zero) != 0 ||
        setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        fail("setsockopt");
    }
}

void socket_handle::listen_on(std::uint32_t address, std::uint16_t port) {
    adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP), "socket");
    const sockaddr_in where = make_address(address, port);
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        fail("bind");
    }
    if (::listen(handle_, SOMAXCONN) != 0) fail("listen");
}

void socket_handle::connect(const std::string& host, const std::string& port) {
    const std::uint32_t address = resolve_host(host);
    const std::uint16_t number = resolve_port(port);
    adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP), "socket");
    const sockaddr_in where = make_address(address, number);
    int result;
    do {
        result = ::connect(handle_, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fail("connect");
}

void socket_handle::accept(socket_handle& listening, std::uint32_t* peer) {
    native_socket accepted;
    sockaddr_storage from{};
    socklen_t size;
    do {
        size = sizeof from;
        accepted =
            ::accept4(listening.handle_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
    } while (accepted == invalid_socket && errno == EINTR);
    adopt(accepted, "accept");
    if (peer != nullptr) {
        *peer = from.ss_family == AF_INET
                    ? reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr
                    : 0;
    }
}

void socket_handle::set_timeout(std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    if (setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        fail("setsockopt");
    }
}

std::size_t socket_handle::receive(char* buffer, std::size_t size) {
#ifdef TCP_QUICKACK
    // What arrives is acknowledged at once, not up to 40 ms later: a peer that holds its small
    // writes until the last one is acknowledged (as clients of the 64-byte protocol do) would
    // otherwise wait that long each time this side has nothing to send back, which is whenever
    // it keeps several requests in flight and waits for their answers.
    const int on = 1;
    setsockopt(handle_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    ssize_t got;
    do {
        got = ::recv(handle_, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        throw socket_error("recv", ETIMEDOUT);
    }
    if (got < 0) fail("recv");
    return static_cast<std::size_t>(got);
}

void socket_handle::send(const char* data, std::size_t size) {
    // A blocking send takes the whole block unless a signal interrupts it; finish the rest then.
    while (size > 0) {
        const ssize_t sent = ::send(handle_, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) throw socket_error("send", ETIMEDOUT);
            fail("send");
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

bool socket_handle::wait_readable(std::chrono::milliseconds timeout) {
    pollfd entry{handle_, POLLIN, 0};
    const auto ms = timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0) {
        if (errno == EINTR) return false;
        fail("poll");
    }
    return ready > 0;
}

void socket_handle::shutdown_send() noexcept {
    if (handle_ != invalid_socket) ::shutdown(handle_, SHUT_WR);
}

void socket_handle::close() noexcept {
    if (handle_ != invalid_socket) {
        ::close(handle_);
        handle_ = invalid_socket;
    }
}

std::uint16_t socket_handle::local_port() const {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        fail("getsockname");
    }
    return ntohs(where.sin_port);
}

}  // namespace dolm

/*
 * Makes one TCP connection over IPv4 and hands out its bytes line by line. Connecting first drops
 * the old connection, and m_socket is set only once the new one stands, so a failed attempt leaves
 * the object closed. The mutex covers each use of m_socket but not the blocking receive, which
 * works on a copy, so another thread can shut the connection down and wake the reader.
 */
#include "lorvin/ZtClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

const char kRecvError[] = "ZtClientSocket::recvline : stringa non terminata";

bool resolve(const std::string& host, in_addr& out) {
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

ZtClientSocket::ZtClientSocket() = default;

ZtClientSocket::~ZtClientSocket() {
    Close();
}

void ZtClientSocket::Close() {
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

bool ZtClientSocket::IsOpen() const {
    std::lock_guard lock(m_mutex);
    return m_socket >= 0;
}

bool ZtClientSocket::connect(const std::string& host, int port) {
    Close();
    in_addr address{};
    if (!resolve(host, address)) return false;
    if (port < 0 || port > 65535) return false;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr = address;
    // The connection is made without blocking and waited for at most ConnectTimeoutMs, so a
    // host that never answers does not hold the user-interface thread for minutes.
    const int flags = ::fcntl(s, F_GETFL, 0);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    // EINTR does not cancel the attempt: it goes on in the background as after EINPROGRESS, so
    // both are waited for.
    if (!connected && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also turns writable when the attempt has failed, so SO_ERROR decides.
        connected = ::poll(&p, 1, ConnectTimeoutMs) == 1 &&
                    ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        ::close(s);
        return false;
    }
    ::fcntl(s, F_SETFL, flags);
    // Blocking mode is back by now; recvline needs it, since it takes EAGAIN as a failed receive.
    std::lock_guard lock(m_mutex);
    m_socket = s;
    return true;
}

bool ZtClientSocket::recvline(std::string& line) {
    int s;
    {
        std::lock_guard lock(m_mutex);
        s = m_socket;
    }
    if (s < 0) throw std::runtime_error(kRecvError);
    std::string buffer;
    bool any = false;
    for (;;) {
        char byte;
        const ssize_t n = ::recv(s, &byte, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(kRecvError);
        }
        if (n == 0) {
            if (!any) return false;
            break;
        }
        // Set before the CR and LF tests, so a lone LF gives an empty line and not the end of the
        // connection.
        any = true;
        if (byte == '\n') break;
        if (byte == '\r') continue;
        if (buffer.size() >= kMaxLine) throw std::runtime_error(kRecvError);
        buffer += byte;
    }
    line = std::move(buffer);
    return true;
}

// Applies to the current socket only, so it must follow connect; without a connection it does
// nothing.
void ZtClientSocket::SetReceiveTimeout(int ms) {
    std::lock_guard lock(m_mutex);
    if (m_socket < 0) return;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    // 1500 ms becomes 1 s and 500000 microseconds.
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The descriptor stays open, so its number cannot be reused while recvline still receives on it;
// Close releases it.
void ZtClientSocket::Shutdown() {
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

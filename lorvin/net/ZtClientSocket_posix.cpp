/*
 * Connects to a source and hands out its bytes as lines, with each wait also watching an event
 * descriptor that Cancel makes readable. connect makes the socket and starts an empty splitter;
 * recvline and recvlines go through NextLine, which takes lines from m_lines and calls Receive
 * when more bytes are needed. Wait returns false both for a passed deadline and for Cancel, and
 * m_ended tells the two apart. Once m_ended is set, Receive takes nothing more until the next
 * connect, while lines already in the splitter can still be read.
 */
#include "lorvin/net/ZtClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {

const char kRecvError[] = "ZtClientSocket::recvline : stringa non terminata";
constexpr std::size_t kBlock = 64 * 1024;

bool resolve(const std::string& host, in_addr& out) {
    // A dotted address needs no lookup, so the resolver is asked only when inet_pton refuses the
    // text. The AF_INET hint is what makes the cast to sockaddr_in below valid.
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

// Milliseconds from now to the deadline for poll: -1 for none, at least 0.
int remaining(ZtClientSocket::Clock::time_point deadline) {
    // Must come first: the clamp below would turn "no deadline" into a wait of 1 << 30 ms, about
    // 12 days. Rounding up keeps poll from ending early: 0.4 ms left gives 1, and a deadline
    // already passed gives 0.
    if (deadline == ZtClientSocket::kNoDeadline) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - ZtClientSocket::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Why a connection was not made, in the user's words.
std::string connect_error(int error) {
    switch (error) {
        case ECONNREFUSED:
            return "connessione rifiutata";
        case ETIMEDOUT:
            return "nessuna risposta";
        case ENETUNREACH:
        case EHOSTUNREACH:
            return "host non raggiungibile";
        default:
            return std::strerror(error);
    }
}

}  // namespace

ZtClientSocket::ZtClientSocket() : m_cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ZtClientSocket::~ZtClientSocket() {
    Close();
    if (m_cancel >= 0) ::close(m_cancel);
}

void ZtClientSocket::Close() {
    if (m_socket >= 0) ::close(m_socket);
    // Back to -1, so a second call closes nothing and IsOpen tells false.
    m_socket = -1;
}

void ZtClientSocket::Cancel() {
    // Nothing reads the descriptor back, so it stays readable and later waits end too, even after
    // a new connect.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_cancel, &one, sizeof one);
}

bool ZtClientSocket::Wait(short events, Clock::time_point deadline) {
    pollfd p[2] = {{m_socket, events, 0}, {m_cancel, POLLIN, 0}};
    for (;;) {
        // The time left is worked out anew on each turn, so signals that interrupt poll do not
        // lengthen the wait.
        const int ready = ::poll(p, 2, remaining(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // Cancel is looked at before the socket, so it wins even when data is ready as well.
        if (p[1].revents != 0) {
            m_ended = true;
            return false;
        }
        return true;
    }
}

bool ZtClientSocket::connect(const std::string& host, int port, int timeoutMs) {
    Close();
    // A new connection must not see the end, or the left-over bytes, of the one before.
    m_ended = false;
    m_lines = ZtLineSplitter(ZtLineRule::socket);
    m_connectError.clear();
    in_addr address{};
    if (port < 0 || port > 65535) {
        m_connectError = "porta non valida";
        return false;
    }
    if (!resolve(host, address)) {
        m_connectError = "host sconosciuto";
        return false;
    }
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        m_connectError = connect_error(errno);
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr = address;
    // Made without blocking and waited for at most timeoutMs, so a host that never answers
    // does not hold the worker for minutes, and Cancel ends the wait.
    bool connected = ::connect(m_socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    int error = connected ? 0 : errno;
    if (!connected && (error == EINPROGRESS || error == EINTR)) {
        // A writable socket means only that the attempt is over; SO_ERROR then holds its outcome,
        // 0 for a connection.
        socklen_t length = sizeof error;
        if (!Wait(POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs))) {
            error = m_ended ? ECANCELED : ETIMEDOUT;
        } else if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        connected = error == 0;
    }
    if (!connected) {
        m_connectError = connect_error(error);
        Close();
    }
    return connected;
}

bool ZtClientSocket::Receive(Clock::time_point deadline) {
    if (m_ended) return false;
    char block[kBlock];
    for (;;) {
        if (!Wait(POLLIN, deadline)) {
            if (m_ended) return false;
            throw std::runtime_error(kRecvError);  // the deadline passed
        }
        const ssize_t n = ::recv(m_socket, block, sizeof block, 0);
        // The socket does not block, so recv can find nothing although poll reported it readable;
        // the loop then waits again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) throw std::runtime_error(kRecvError);
        if (n == 0) {
            m_ended = true;
            return false;
        }
        m_lines.Append(std::string_view(block, static_cast<std::size_t>(n)));
        return true;
    }
}

bool ZtClientSocket::NextLine(std::string& line, std::size_t maxBytes, Clock::time_point deadline) {
    std::string_view next;
    for (;;) {
        const ZtLineSplitter::Result r = m_lines.Next(next, maxBytes);
        if (r == ZtLineSplitter::gotLine) break;
        if (r == ZtLineSplitter::tooLong) throw std::runtime_error(kRecvError);
        // No more bytes will come, so Last gives what stands in the splitter without an LF; "end"
        // means nothing was left.
        if (!Receive(deadline)) {
            const ZtLineSplitter::Result last = m_lines.Last(next, maxBytes);
            if (last == ZtLineSplitter::end) return false;
            if (last == ZtLineSplitter::tooLong) throw std::runtime_error(kRecvError);
            break;
        }
    }
    line.assign(next);
    return true;
}

bool ZtClientSocket::recvline(std::string& line, std::size_t maxBytes, Clock::time_point deadline) {
    if (m_socket < 0) throw std::runtime_error(kRecvError);
    return NextLine(line, maxBytes, deadline);
}

bool ZtClientSocket::recvlines(std::vector<std::string>& lines, std::size_t maxBytes) {
    lines.clear();
    std::string line;
    if (!recvline(line, maxBytes)) return false;
    lines.push_back(std::move(line));
    // Takes the lines already in the splitter without receiving; an unfinished one stays there for
    // the next call.
    std::string_view next;
    for (ZtLineSplitter::Result r; (r = m_lines.Next(next, maxBytes)) != ZtLineSplitter::more;) {
        if (r == ZtLineSplitter::tooLong) throw std::runtime_error(kRecvError);
        lines.emplace_back(next);
    }
    return true;
}

#include "dolm/platform/stop_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "dolm/platform/errors.h"

namespace dolm {

namespace {

// The abstract address: sun_path starts with a zero byte, the name follows without terminator.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) return 0;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// How long a wait leaves out a name socket whose pending signal could not be taken.
constexpr int starved_pause_ms = 100;

bool peer_is_allowed(int connection) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == geteuid() || credentials.uid == 0;
}

}  // namespace

stop_event::stop_event(const std::string& name) {
    sockaddr_un address;
    const socklen_t length = abstract_address(name, address);
    if (length == 0) throw windows_error("CreateEvent", ENAMETOOLONG);

    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) throw windows_error("CreateEvent", errno);

    name_socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (name_socket_ < 0) {
        const int error = errno;
        close(event_fd_);
        throw windows_error("CreateEvent", error);
    }
    if (bind(name_socket_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(name_socket_, SOMAXCONN) != 0) {
        const int error = errno;
        close(name_socket_);
        name_socket_ = -1;
        if (error != EADDRINUSE) {
            close(event_fd_);
            throw windows_error("CreateEvent", error);
        }
        // Held by another process: this event is the opened one (see the header).
    }
    spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

stop_event::stop_event() {
    event_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (event_fd_ < 0) throw windows_error("CreateEvent", errno);
}

bool stop_event::owns_name() const noexcept {
    return name_socket_ >= 0;
}

stop_event::~stop_event() {
    if (name_socket_ >= 0) close(name_socket_);
    if (spare_ >= 0) close(spare_);
    close(event_fd_);
}

void stop_event::set() noexcept {
    const std::uint64_t one = 1;
    // A full counter (never reached in practice) means the event is set already.
    [[maybe_unused]] const ssize_t written = write(event_fd_, &one, sizeof one);
}

bool stop_event::is_set() {
    pollfd event{event_fd_, POLLIN, 0};
    return poll(&event, 1, 0) == 1;
}

bool stop_event::take_signals() noexcept {
    for (;;) {
        int connection = accept4(name_socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0 && (errno == EMFILE || errno == ENFILE)) {
            // No descriptor left in the process: the spare one takes the signal, so a server
            // flooded with connections still hears its stop.
            if (spare_ >= 0) close(spare_);
            connection = accept4(name_socket_, nullptr, nullptr, SOCK_CLOEXEC);
            const int error = errno;
            spare_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
            errno = error;
            if (connection < 0 && (errno == EMFILE || errno == ENFILE)) return false;
        }
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return true;  // EAGAIN: nothing more pending
        }
        if (peer_is_allowed(connection)) set();
        close(connection);
    }
}

bool stop_event::wait_readable(native_socket socket) {
    bool starved = false;
    for (;;) {
        pollfd fds[3] = {{socket, POLLIN, 0}, {event_fd_, POLLIN, 0}, {name_socket_, POLLIN, 0}};
        // A signal that could not be taken stays pending and keeps its socket ready: leave that
        // socket out for a pause instead of spinning on it.
        const nfds_t count = name_socket_ >= 0 && !starved ? 3 : 2;
        const int ready = poll(fds, count, starved ? starved_pause_ms : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        starved = false;
        if (fds[0].revents != 0) return true;
        if (fds[1].revents != 0) return false;
        if (count == 3 && fds[2].revents != 0) starved = !take_signals();
    }
}

bool stop_event::wait_set(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return is_set();
        pollfd fds[2] = {{event_fd_, POLLIN, 0}, {name_socket_, POLLIN, 0}};
        const nfds_t count = name_socket_ >= 0 ? 2 : 1;
        const int ready =
            poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return is_set();
        if (ready <= 0) continue;
        if (fds[0].revents != 0) return true;
        if (count == 2 && fds[1].revents != 0 && !take_signals()) {
            // Out of descriptors even with the spare: poll the event alone for a moment.
            pollfd event{event_fd_, POLLIN, 0};
            poll(&event, 1, starved_pause_ms);
        }
    }
}

void signal_stop_event(const std::string& name) {
    sockaddr_un address;
    const socklen_t length = abstract_address(name, address);
    if (length == 0) throw windows_error("OpenEvent", ENAMETOOLONG);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw windows_error("OpenEvent", errno);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(s);
        throw windows_error("OpenEvent", error);
    }
    // The holder obeys only its own user or root, and would drop this signal without a word:
    // say so here, as opening another user's event is refused.
    ucred holder{};
    socklen_t size = sizeof holder;
    const bool known = getsockopt(s, SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0;
    close(s);
    if (known && holder.uid != geteuid() && geteuid() != 0) {
        throw windows_error("OpenEvent", EACCES);
    }
}

bool stop_event_released(const std::string& name, std::chrono::milliseconds limit) {
    sockaddr_un address;
    const socklen_t length = abstract_address(name, address);
    if (length == 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A holder that is stopping takes this probe as one more signal, which changes nothing.
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        const bool held = connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                          errno != ECONNREFUSED;
        close(s);
        if (!held) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace dolm

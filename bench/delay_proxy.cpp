/*
 * Puts a fixed delay on TCP connections over loopback, and times a bulk transfer to compare
 * against. The accept loop pairs each client with a new connection to the target port in a joint,
 * whose two pumps carry one direction each. Inside a pump, a reading thread stamps blocks with the
 * time they are due, and a writing thread sends them then, sharing a queue under one lock. The
 * receiver and the timed copy form a minimal transfer: send everything, end the stream, wait for
 * one byte back.
 */
#include "bench/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <stdexcept>

namespace bench {

namespace {

using clock_type = std::chrono::steady_clock;

// Bound on the bytes queued in one direction. It also caps the rate at roughly one window per
// delay: with 50 ms, about 160 MiB/s.
constexpr std::size_t window_bytes = 8 << 20;

// Binds to port 0, so the kernel picks a free port, which getsockname then reads back into `port`.
int listen_loopback(std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        throw std::runtime_error("delay proxy: listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = std::to_string(ntohs(address.sin_port));
    return fd;
}

// Returns -1 when the connection fails; the caller owns the descriptor otherwise.
int connect_loopback(const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Turns Nagle's algorithm off, so that small writes don't wait for earlier ones to be acknowledged
// and add to the intended delay.
void no_delay(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Lingering for zero seconds makes close send a reset and drop unsent data, instead of an orderly
// end.
void close_with_reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether a connection accepted on `fd` is waiting, within `ms`.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// One direction of a joint: what was read from `from`, written to `to` after the delay.
class pump {
  public:
    pump(int from, int to, std::chrono::microseconds delay) : from_(from), to_(to), delay_(delay) {}

    void start() {
        reader_ = std::thread([this] { read_side(); });
        writer_ = std::thread([this] { write_side(); });
    }
    void join() {
        reader_.join();
        writer_.join();
    }
    // True once both threads have left their loops, so a join then hardly waits.
    bool ended() const { return ended_ == 2; }

  private:
    struct block {
        clock_type::time_point due;
        std::string bytes;  // empty: the end of the stream
    };

    void read_side() {
        struct count {
            std::atomic<int>& n;
            ~count() { ++n; }
        } counted{ended_};
        std::vector<char> buffer(256 << 10);
        for (;;) {
            const ssize_t n = ::recv(from_, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            // Stamped on arrival, before any wait for room, so time spent blocked on a full window
            // counts towards the delay.
            const auto due = clock_type::now() + delay_;
            std::unique_lock hold(lock_);
            if (n <= 0) {
                queue_.push_back({due, {}});
                changed_.notify_all();
                return;
            }
            // Tested before the block is added, so the queue can exceed the window by almost one
            // read (256 KiB). Without broken_, a reader waiting here would hang once the writer
            // had left.
            changed_.wait(hold, [this] { return queued_ < window_bytes || broken_; });
            if (broken_) return;
            queue_.push_back({due, std::string(buffer.data(), static_cast<std::size_t>(n))});
            queued_ += static_cast<std::size_t>(n);
            changed_.notify_all();
        }
    }

    void write_side() {
        struct count {
            std::atomic<int>& n;
            ~count() { ++n; }
        } counted{ended_};
        for (;;) {
            block next;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [this] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
                queued_ -= next.bytes.size();
                changed_.notify_all();
            }
            // Sleeps without the lock, so reading goes on meanwhile. Due times are absolute: with
            // a 20 ms delay, blocks read at 0 and 1 ms leave at 20 and 21 ms, not 20 and 40.
            std::this_thread::sleep_until(next.due);
            if (next.bytes.empty() || !send_all(to_, next.bytes.data(), next.bytes.size())) {
                // The end (or a reset) reaches the other side after the delay, as an end.
                ::shutdown(to_, SHUT_WR);
                ::shutdown(from_, SHUT_RD);
                std::lock_guard hold(lock_);
                broken_ = true;
                changed_.notify_all();
                return;
            }
        }
    }

    int from_, to_;
    std::chrono::microseconds delay_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<block> queue_;
    std::size_t queued_ = 0;
    bool broken_ = false;
    std::atomic<int> ended_{0};  // threads of this pump that have returned
    std::thread reader_, writer_;
};

}  // namespace

// Owns both sockets. The pumps' threads hold pointers into it, so it must stay at one address.
struct delay_proxy::joint {
    joint(int a, int b, std::chrono::microseconds delay)
        : client(a), server(b), up(a, b, delay), down(b, a, delay) {
        up.start();
        down.start();
    }
    // Joins before closing, since a descriptor closed earlier could be reused while a pump still
    // works on it.
    ~joint() {
        up.join();
        down.join();
        close_with_reset(client);
        close_with_reset(server);
    }
    // Only shuts the sockets down, which wakes blocked reads and makes sends fail; the destructor
    // closes them.
    void abort() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
    int client, server;
    pump up, down;
};

delay_proxy::delay_proxy(const std::string& target_port, std::chrono::microseconds delay)
    : target_port_(target_port), delay_(delay) {
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
}

// The accept thread goes first, so no joint can be added afterwards. Aborting all joints before
// destroying one lets their pumps wind down together.
delay_proxy::~delay_proxy() {
    stop_ = true;
    thread_.join();
    std::lock_guard hold(lock_);
    for (auto& j : joints_) j->abort();
    joints_.clear();  // joins every pump
    ::close(listen_fd_);
}

void delay_proxy::accept_loop() {
    while (!stop_) {
        // The 20 ms limit lets the loop notice stop_ even when nobody connects.
        if (!readable(listen_fd_, 20)) continue;
        const int a = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0) continue;
        const int b = connect_loopback(target_port_);
        if (b < 0) {
            close_with_reset(a);
            continue;
        }
        no_delay(a);
        no_delay(b);
        std::lock_guard hold(lock_);
        // Finished joints are dropped only here, when another connection arrives, or in the
        // destructor.
        std::erase_if(joints_, [](const auto& j) { return j->up.ended() && j->down.ended(); });
        joints_.push_back(std::make_shared<joint>(a, b, delay_));
    }
}

// Serves one connection at a time: reads and discards until the stream ends, then answers with one
// byte.
copy_receiver::copy_receiver() {
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] {
        std::vector<char> buffer(256 << 10);
        while (!stop_) {
            if (!readable(listen_fd_, 20)) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            send_all(fd, "k", 1);
            ::close(fd);
        }
    });
}

copy_receiver::~copy_receiver() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

// Seconds from before the connect until the acknowledgement. Through a delay_proxy this includes
// at least two delays, one each way: 50 ms for a delay of 25 ms.
double plain_copy(const std::string& port, const std::string& bytes) {
    const auto begun = clock_type::now();
    const int fd = connect_loopback(port);
    if (fd < 0) throw std::runtime_error("plain copy: connect");
    no_delay(fd);
    send_all(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    // The receiver answers only after its reads end, so the clock covers delivery, not just
    // handing the bytes to the local socket buffer.
    char ack = 0;
    const bool acknowledged = ::recv(fd, &ack, 1, 0) == 1;
    const double seconds = std::chrono::duration<double>(clock_type::now() - begun).count();
    ::close(fd);
    if (!acknowledged) throw std::runtime_error("plain copy: no acknowledgement");
    return seconds;
}

}  // namespace bench

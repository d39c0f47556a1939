// A small document source for the viewer's tests: listens on 127.0.0.1 on a free port, accepts
// one connection and writes a script to it, then closes it, or keeps writing lines until the
// viewer closes the connection. Everything runs on its own thread with bounded waits; the pauses
// of a script are the source's pace, and the destructor ends any of them at once.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DocumentSource {
  public:
    struct Options {
        std::vector<std::string> chunks;  // written in order
        int pauseMs = 0;                  // between chunks
        bool endless = false;             // after the chunks, a line every pauseMs until refused
        bool holdOpen = false;  // after the chunks, keep the connection open until stopped
    };

    explicit DocumentSource(Options options) : m_options(std::move(options)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~DocumentSource() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);  // an accept that waits returns
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    // True once a write failed because the viewer closed the connection.
    bool peerClosed() const { return m_peerClosed; }
    int linesSent() const { return m_linesSent; }
    bool accepted() const { return m_accepted; }

    // A port on which nothing listens (bound, then closed).
    static int ClosedPort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(s);
        return ntohs(address.sin_port);
    }

  private:
    void Serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1 || Stopping()) return;
        const int c = ::accept(m_listener, nullptr, nullptr);
        if (c < 0) return;
        m_accepted = true;
        for (const std::string& chunk : m_options.chunks) {
            if (!Send(c, chunk)) break;
            Pause(m_options.pauseMs);
        }
        while (m_options.endless && !Stopping() && !m_peerClosed &&
               std::chrono::steady_clock::now() < deadline) {
            if (Send(c, "riga " + std::to_string(m_linesSent) + "\n")) ++m_linesSent;
            Pause(m_options.pauseMs);
        }
        if (m_options.holdOpen) {
            std::unique_lock lock(m_mutex);
            m_stopped.wait_until(lock, deadline, [this] { return m_stop; });
        }
        ::close(c);
    }
    bool Send(int c, const std::string& bytes) {
        if (::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            m_peerClosed = true;
            return false;
        }
        return true;
    }
    // The source's pace: waits ms, or less when the source is stopped.
    void Pause(int ms) {
        if (ms <= 0) return;
        std::unique_lock lock(m_mutex);
        m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
    }
    bool Stopping() {
        std::lock_guard lock(m_mutex);
        return m_stop;
    }

    Options m_options;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;  // under m_mutex
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_accepted{false};
    std::atomic<int> m_linesSent{0};
    std::thread m_thread;
};

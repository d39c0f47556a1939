// A small document source for the viewer's tests: listens on 127.0.0.1 on a free port, accepts
// one connection and writes a script to it, then closes it, or keeps writing lines until the
// viewer closes the connection. Everything runs on its own thread with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
        m_stop = true;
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
        while (!m_stop && ::poll(&p, 1, 50) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return;
        }
        if (m_stop) return;
        const int c = ::accept(m_listener, nullptr, nullptr);
        if (c < 0) return;
        m_accepted = true;
        for (const std::string& chunk : m_options.chunks) {
            if (!Send(c, chunk)) break;
            Pause();
        }
        while (m_options.endless && !m_stop && !m_peerClosed &&
               std::chrono::steady_clock::now() < deadline) {
            if (Send(c, "riga " + std::to_string(m_linesSent) + "\n")) ++m_linesSent;
            Pause();
        }
        while (m_options.holdOpen && !m_stop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    void Pause() {
        if (m_options.pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.pauseMs));
    }

    Options m_options;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_peerClosed{false};
    std::atomic<bool> m_accepted{false};
    std::atomic<int> m_linesSent{0};
    std::thread m_thread;
};

// Loopback helpers for tests and benchmarks: free ports and connected pairs of socket streams on
// 127.0.0.1, on ports the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "dolm/remote/sockstream.h"

namespace test_support {

// True when a server accepts connections on 127.0.0.1:port.
inline bool accepts_connections(const std::string& port) {
    try {
        dolm::socket_handle probe;
        probe.connect("127.0.0.1", port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A listening socket on 127.0.0.1 and a free port chosen by the system.
struct listener {
    listener() {
        socket.listen_on(dolm::resolve_host("127.0.0.1"), 0);
        port = std::to_string(socket.local_port());
    }
    dolm::socket_handle socket;
    std::string port;
};

// A port on 127.0.0.1 that was free a moment ago (the system picked it for a socket that is
// closed again), for a server the test starts itself.
inline std::string free_port() {
    return listener().port;
}

// Connects `socket` to 127.0.0.1:port from the loopback address `source` (127.0.0.2, ...),
// which stands for another host. Raises std::runtime_error when the connection fails.
inline void connect_from(dolm::socket_handle& socket, const std::string& source,
                         const std::string& port) {
    socket.adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(socket.native(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(socket.native(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        throw std::runtime_error("connect from " + source + " failed");
    }
}

// Two ends of one TCP connection.
struct stream_pair {
    stream_pair()
        : client(std::make_unique<dolm::sockstream>()),
          server(std::make_unique<dolm::sockstream>()) {
        listener l;
        client->socket().connect("127.0.0.1", l.port);
        server->socket().accept(l.socket);
    }
    std::unique_ptr<dolm::sockstream> client;
    std::unique_ptr<dolm::sockstream> server;
};

}  // namespace test_support

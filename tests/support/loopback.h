// Loopback helpers for tests and benchmarks: free ports and connected pairs of socket streams on
// 127.0.0.1, on ports the system picks.
#pragma once

#include <memory>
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

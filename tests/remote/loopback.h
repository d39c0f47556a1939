// Connected pairs of socket streams on 127.0.0.1, on a port the system picks.
#pragma once

#include <memory>
#include <string>

#include "dolm/remote/sockstream.h"

namespace remote_test {

// A TCP port on 127.0.0.1 that was free a moment ago (the system picked it).
inline std::string free_port() {
    dolm::socket_handle probe;
    probe.listen_on(dolm::resolve_host("127.0.0.1"), 0);
    return std::to_string(probe.local_port());
}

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

}  // namespace remote_test

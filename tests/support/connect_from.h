// A loopback connection from another loopback address: tests stand for other hosts with
// 127.0.0.2, 127.0.0.3 ... (POSIX sockets).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>

#include "dolm/platform/socket_handle.h"

namespace test_support {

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

}  // namespace test_support

/*
 * Both the first connection and a later reconnect go through one helper, which closes the old
 * stream, puts a new one into the caller's remote_connection and sets the timeout on it. The
 * factory then builds the server object on a reference to that stream, so the connection, not the
 * server, owns the socket.
 */
#include "dolm/front/remote_path.h"

#include <chrono>

#include "dolm/base/factory.h"
#include "dolm/base/server.h"
#include "dolm/remote/remote_server.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

remote_connection::remote_connection() = default;
remote_connection::~remote_connection() = default;

void remote_connection::reset() {
    stream_.reset();
}

namespace {

sockstream& connect(std::unique_ptr<sockstream>& stream, const std::string& host,
                    const std::string& port, std::chrono::seconds timeout) {
    stream.reset();  // the connection before, if any, is closed first
    stream = std::make_unique<sockstream>();
    stream->socket().connect(host, port);
    // A print server that falls silent ends the command instead of holding it for ever.
    stream->socket().set_timeout(timeout);
    return *stream;
}

}  // namespace

std::unique_ptr<server> connect_remote_server(factory& objects, client& c, const std::string& host,
                                              const std::string& port,
                                              remote_connection& connection,
                                              std::chrono::seconds timeout, int code_page) {
    remote_options options;
    // Host, port and timeout are copied because the callback can run after this function returns;
    // the connection is captured by reference and must outlive the returned server.
    options.reconnect = [&connection, host, port, timeout]() -> sockstream& {
        return connect(connection.stream_, host, port, timeout);
    };
    options.code_page = code_page;
    return objects.create_remote_server(c, connect(connection.stream_, host, port, timeout),
                                        options);
}

}  // namespace dolm

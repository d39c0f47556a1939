#include "dolm/front/remote_path.h"

#include <chrono>

#include "dolm/base/factory.h"
#include "dolm/base/server.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

remote_connection::remote_connection() = default;
remote_connection::~remote_connection() = default;

void remote_connection::reset() {
    stream_.reset();
}

std::unique_ptr<server> connect_remote_server(factory& objects, client& c, const std::string& host,
                                              const std::string& port,
                                              remote_connection& connection,
                                              std::chrono::seconds timeout) {
    connection.stream_ = std::make_unique<sockstream>();
    connection.stream_->socket().connect(host, port);
    // A print server that falls silent ends the command instead of holding it for ever.
    connection.stream_->socket().set_timeout(timeout);
    return objects.create_remote_server(c, *connection.stream_);
}

}  // namespace dolm

#include "dolm/front/remote_path.h"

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
                                              remote_connection& connection) {
    connection.stream_ = std::make_unique<sockstream>();
    connection.stream_->socket().connect(host, port);
    return objects.create_remote_server(c, *connection.stream_);
}

}  // namespace dolm

#include "dolm/front/remote_path.h"

#include <stdexcept>

#include "dolm/front/server.h"

namespace dolm {

// Placeholder until the socket streams exist: the remote path is not available yet.
class sockstream {};

remote_connection::remote_connection() = default;
remote_connection::~remote_connection() = default;

void remote_connection::reset() {
    stream_.reset();
}

std::unique_ptr<server> connect_remote_server(factory&, client&, const std::string&,
                                              const std::string&, remote_connection&) {
    throw std::runtime_error("not supported");
}

}  // namespace dolm

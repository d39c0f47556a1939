// Creates the objects that carry out a command, in the variant that fits the running system.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

namespace dolm {

class client;
class server;
class service;
class sockstream;
struct remote_options;

class factory {
  public:
    virtual ~factory() = default;

    virtual std::unique_ptr<client> create_local_client(std::istream& in, std::ostream& out) = 0;
    virtual std::unique_ptr<server> create_local_server(client& c) = 0;
    // A server that forwards commands to a print server over a connected stream.
    virtual std::unique_ptr<server> create_remote_server(client& c, sockstream& connection,
                                                         const remote_options& options) = 0;
    virtual std::unique_ptr<service> create_console_service(const std::string& host,
                                                            const std::string& port) = 0;
    virtual std::unique_ptr<service> create_system_service(const std::string& host,
                                                           const std::string& port) = 0;
};

}  // namespace dolm

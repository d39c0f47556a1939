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
struct connection_services;

class factory {
  public:
    virtual std::unique_ptr<client> create_local_client(std::istream& in, std::ostream& out) = 0;
    // A client whose streams and bitmap files live on the far side of an accepted connection.
    virtual std::unique_ptr<client> create_remote_client(sockstream& connection,
                                                         const connection_services& services) = 0;
    virtual std::unique_ptr<server> create_local_server(client& c) = 0;
    // A server that forwards commands to a print server over a connected stream.
    virtual std::unique_ptr<server> create_remote_server(client& c, sockstream& connection) = 0;
    virtual std::unique_ptr<service> create_console_service(const std::string& host,
                                                            const std::string& port) = 0;
    virtual std::unique_ptr<service> create_system_service(const std::string& host,
                                                           const std::string& port) = 0;

  protected:
    ~factory() = default;  // never deleted through this interface
};

// The Linux family: server_linux on CUPS, service_console, service_systemd.
class factory_linux final : public factory {
  public:
    std::unique_ptr<client> create_local_client(std::istream& in, std::ostream& out) override;
    std::unique_ptr<client> create_remote_client(sockstream& connection,
                                                 const connection_services& services) override;
    std::unique_ptr<server> create_local_server(client& c) override;
    std::unique_ptr<server> create_remote_server(client& c, sockstream& connection) override;
    std::unique_ptr<service> create_console_service(const std::string& host,
                                                    const std::string& port) override;
    std::unique_ptr<service> create_system_service(const std::string& host,
                                                   const std::string& port) override;
};

// The process's factory, chosen on the first call for the system the program runs on.
// REQUIRES: the first call happens before any other thread exists.
factory& system_factory();

}  // namespace dolm

// The wiring: the factory of the system the program runs on.
#pragma once

#include "dolm/base/factory.h"

namespace dolm {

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

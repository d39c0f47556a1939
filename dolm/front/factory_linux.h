// The wiring: the factory of the system the program runs on.
#pragma once

#include <memory>

#include "dolm/base/factory.h"

namespace dolm {

struct settings;

// The Linux family: server_linux on CUPS, service_console, service_systemd, each given the run's
// settings.
class factory_linux final : public factory {
  public:
    // `s` must outlive the factory and every object it makes.
    explicit factory_linux(const settings& s) : settings_(s) {}

    std::unique_ptr<client> create_local_client(std::istream& in, std::ostream& out) override;
    std::unique_ptr<server> create_local_server(client& c) override;
    std::unique_ptr<server> create_remote_server(client& c, sockstream& connection,
                                                 const remote_options& options) override;
    std::unique_ptr<service> create_console_service(const std::string& host,
                                                    const std::string& port) override;
    std::unique_ptr<service> create_system_service(const std::string& host,
                                                   const std::string& port) override;

  private:
    const settings& settings_;
};

// The factory of the system the program runs on, making its objects with the settings `s`, which
// must outlive it. Raises std::runtime_error "unknown system" on any other system.
std::unique_ptr<factory> system_factory(const settings& s);

}  // namespace dolm

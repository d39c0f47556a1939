// A factory for tests and benchmarks of the remote protocol: the real clients and the real
// remote server, a local server of the caller's making, and no services.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "dolm/base/client.h"
#include "dolm/base/factory.h"
#include "dolm/base/server.h"
#include "dolm/base/service.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/remote_server.h"

namespace test_support {

class local_server_factory final : public dolm::factory {
  public:
    // Makes the local server for a client; called on the connection's thread.
    using server_maker = std::function<std::unique_ptr<dolm::server>(dolm::client&)>;

    explicit local_server_factory(server_maker make_server)
        : make_server_(std::move(make_server)) {}

    std::unique_ptr<dolm::client> create_local_client(std::istream& in,
                                                      std::ostream& out) override {
        return std::make_unique<dolm::local_client>(in, out);
    }
    std::unique_ptr<dolm::server> create_local_server(dolm::client& c) override {
        return make_server_(c);
    }
    std::unique_ptr<dolm::server> create_remote_server(
        dolm::client& c, dolm::sockstream& s, const dolm::remote_options& options) override {
        return std::make_unique<dolm::remote_server>(c, s, options);
    }
    std::unique_ptr<dolm::service> create_console_service(const std::string&,
                                                          const std::string&) override {
        throw std::logic_error("no services here");
    }
    std::unique_ptr<dolm::service> create_system_service(const std::string&,
                                                         const std::string&) override {
        throw std::logic_error("no services here");
    }

  private:
    server_maker make_server_;
};

}  // namespace test_support

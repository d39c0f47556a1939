// The Windows family: the local back end on the Windows spooler and GDI, the console service,
// and the NT service under the service control manager.
#include <stdexcept>

#include "dolm/base/client.h"
#include "dolm/base/factory.h"
#include "dolm/front/factory_linux.h"
#include "dolm/local/server_windows.h"
#include "dolm/platform/system_info.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/remote_server.h"
#include "dolm/service/service_console.h"
#include "dolm/service/service_nt.h"

namespace dolm {

namespace {

template <class local_server_type>
class factory_windows final : public factory {
  public:
    explicit factory_windows(const settings& s) : settings_(s) {}

    std::unique_ptr<client> create_local_client(std::istream& in, std::ostream& out) override {
        return std::make_unique<local_client>(in, out);
    }
    std::unique_ptr<server> create_local_server(client& c) override {
        return std::make_unique<local_server_type>(c, settings_);
    }
    std::unique_ptr<server> create_remote_server(client& c, sockstream& connection,
                                                 const remote_options& options) override {
        return std::make_unique<remote_server>(c, connection, options);
    }
    std::unique_ptr<service> create_console_service(const std::string& host,
                                                    const std::string& port) override {
        return std::make_unique<service_console>(host, port, *this, settings_);
    }
    std::unique_ptr<service> create_system_service(const std::string& host,
                                                   const std::string& port) override {
        return std::make_unique<service_nt>(host, port, *this, settings_);
    }

  private:
    const settings& settings_;
};

// The major version of a release text "major.minor.build".
int major_version(const std::string& release) {
    int major = 0;
    for (const char c : release) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
    }
    return major;
}

}  // namespace

std::unique_ptr<factory> system_factory(const settings& s) {
    // Only the NT family is built. The Windows 95 family registers its service under the
    // RunServices registry key and keeps it alive through RegisterServiceProcess; neither
    // exists on Windows NT and its successors or on Wine, so that family cannot run here.
    if (kernel_name() != "Windows_NT") throw std::runtime_error("unknown system");
    if (major_version(kernel_release()) >= 5)
        return std::make_unique<factory_windows<server_win2000>>(s);
    return std::make_unique<factory_windows<server_winnt>>(s);
}

}  // namespace dolm

/*
 * Makes the Linux variants of the objects a command runs on: `system_factory` checks the kernel
 * and returns the factory, whose methods each hand the caller sole ownership of a new object.
 */
#include "dolm/front/factory_linux.h"

#include <stdexcept>

#include "dolm/base/client.h"
#include "dolm/local/server_linux.h"
#include "dolm/platform/system_info.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/remote_server.h"
#include "dolm/service/service_console.h"
#include "dolm/service/service_systemd.h"

namespace dolm {

std::unique_ptr<client> factory_linux::create_local_client(std::istream& in, std::ostream& out) {
    return std::make_unique<local_client>(in, out);
}

std::unique_ptr<server> factory_linux::create_local_server(client& c) {
    return std::make_unique<server_linux>(c, settings_);
}

std::unique_ptr<server> factory_linux::create_remote_server(client& c, sockstream& connection,
                                                            const remote_options& options) {
    // `settings_` is not passed here; the caller supplies what varies per connection in `options`.
    return std::make_unique<remote_server>(c, connection, options);
}

std::unique_ptr<service> factory_linux::create_console_service(const std::string& host,
                                                               const std::string& port) {
    // The service also receives this factory; `command_objects` declares `objects` before
    // `the_service`, so the factory is destroyed after it.
    return std::make_unique<service_console>(host, port, *this, settings_);
}

std::unique_ptr<service> factory_linux::create_system_service(const std::string& host,
                                                              const std::string& port) {
    return std::make_unique<service_systemd>(host, port, *this, settings_);
}

std::unique_ptr<factory> system_factory(const settings& s) {
    // The throw comes before anything is built; in a command run, `run_program` prints the text
    // and returns 1.
    if (kernel_name() != "Linux") throw std::runtime_error("unknown system");
    return std::make_unique<factory_linux>(s);
}

}  // namespace dolm

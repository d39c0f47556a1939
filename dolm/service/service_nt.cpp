/*
 * Maps the operations on one endpoint's service to the Windows service manager. The name derived
 * from host and port identifies the registration, the stop event and the log file, so separate
 * processes given the same endpoint reach the same service. Running hands the dispatcher two
 * callbacks sharing one log stream: one opens it, the other serves and records failures.
 */
#include "dolm/service/service_nt.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "dolm/platform/service_manager.h"
#include "dolm/platform/stop_event.h"
#include "dolm/platform/system_info.h"
#include "dolm/service/server_context.h"
#include "dolm/service/service_names.h"

namespace dolm {

std::string registered_command_line(const std::string& program, const std::string& host,
                                    const std::string& port) {
    // The quotes keep a path with blanks one argument: C:\my apps\dolm.exe with host h and port
    // 515 gives "C:\my apps\dolm.exe" -service h:515.
    return "\"" + program + "\" -service " + host + ":" + port;
}

service_nt::service_nt(const std::string& host, const std::string& port, factory& objects,
                       const settings& s)
    : host_(host), port_(port), name_(service_name(host, port)), objects_(objects), settings_(s) {}

void service_nt::install() {
    install_service(name_, display_name(host_, port_),
                    registered_command_line(program_path().string(), host_, port_));
}

void service_nt::remove() {
    remove_service(name_);
}

void service_nt::start() {
    start_service(name_);
}

void service_nt::stop() {
    if (!stop_service(name_)) signal_stop_event(name_);
}

void service_nt::run() {
    // Both callbacks capture this by reference, so it must outlive them.
    std::ofstream log;
    dispatch_service(
        name_,
        [&] {
            log.open(server_cache_folder(settings_, true) / (name_ + ".log"),
                     std::ios::out | std::ios::trunc);
            return static_cast<bool>(log);
        },
        [&](service_status& status) {
            try {
                server_context context(name_, log, server_cache_folder(settings_, true), settings_);
                status.running(context.stop());
                // Qualified because plain run would find the member function.
                dolm::run(context, host_, port_, remote_protocol(context, objects_));
                status.stopping();
            } catch (...) {
                write_current_error(log);
                log << '\n';
                // Reporting the stop can throw too; swallowing that keeps it inside the callback
                // and lets the log close.
                try {
                    status.stopping();
                } catch (...) {
                }
            }
            log.close();
        });
}

}  // namespace dolm

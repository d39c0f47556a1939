// The print server as a system service under systemd.
#pragma once

#include <filesystem>
#include <string>

#include "dolm/base/service.h"

namespace dolm {

class factory;

// install writes the unit <service name>.service (Type=notify, ExecStart="<program>" -service
// host:port, Description = the display name) into the unit folder (DOLM_UNIT_DIR, by default
// /etc/systemd/system) and enables it; remove disables and deletes it. Where systemd runs, enable,
// disable, start and stop go through systemctl; where it does not, enabling links the unit into
// multi-user.target.wants, start runs the unit's command line as a detached process, and stop
// signals the server's stop event (which also stops a console server of the same endpoint).
// run serves on host:port with the log file <service name>.log in service_directory() (emptied at
// each start), tells systemd READY=1, STATUS= and STOPPING=1 when started by it, ends on SIGTERM
// or SIGINT or the stop event, and writes any error to the log file instead of raising.
class service_systemd final : public service {
  public:
    // Raises "nome di servizio non valido" for an endpoint that cannot name files.
    // `objects` makes the objects that serve each connection; it must outlive the service.
    service_systemd(const std::string& host, const std::string& port, factory& objects);

    // Failure raises windows_error naming the failed step ("open", "symlink", "systemctl").
    void install() override;
    // Failure raises windows_error ("remove", "systemctl").
    void remove() override;
    // Failure raises windows_error ("open" when no unit is installed, "execv", "systemctl").
    void start() override;
    // Failure raises windows_error ("OpenEvent" when no server of the endpoint runs, "systemctl").
    void stop() override;
    // A log file that cannot be created raises "impossibile creare file di log".
    void run() override;

  private:
    std::filesystem::path unit_path() const;

    std::string host_;
    std::string port_;
    std::string name_;
    factory& objects_;
};

// The unit folder: DOLM_UNIT_DIR, or /etc/systemd/system.
std::filesystem::path unit_directory();

}  // namespace dolm

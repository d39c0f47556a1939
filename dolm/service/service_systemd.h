// The print server as a system service under systemd.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dolm/base/service.h"
#include "dolm/service/service_names.h"

namespace dolm {

class factory;
struct settings;

// What the unit of one endpoint's service says.
struct unit_settings {
    std::string host;
    std::string port;
    std::filesystem::path program;  // the program the unit runs
    service_places places;          // where the service writes its log and cache
    std::string override_folder;    // DOLM_SERVICE_DIR at installation, passed on to the service
    std::string user;               // the account it runs as (DOLM_SERVICE_USER); empty: root
    std::string code_page;          // DOLM_CODEPAGE at installation, passed on to the service
    std::uint64_t memory_max = std::uint64_t{2} << 30;  // MemoryMax=, bytes
    std::uint64_t tasks_max = 512;                      // TasksMax=
};

// The text of the unit: Type=notify, Restart=on-failure, ExecStart="<program>" -service
// host:port, User= and Group=, and confinement (no new privileges and no capabilities, the system
// and the homes read-only or hidden, a private /tmp, devices, users and IPC, the kernel and the
// clock out of reach, sockets of the kinds the server uses only, the system calls of a system
// service, MemoryMax= and TasksMax=) with the log and cache folders writable: for the system's
// folders of an installed program LogsDirectory= and CacheDirectory=, so that systemd makes them
// and gives them to the service's user at every start, whoever wrote into them before; for
// other folders ReadWritePaths=.
std::string unit_text(const unit_settings& settings);

// install writes the unit <service name>.service (Type=notify, ExecStart="<program>" -service
// host:port, Description = the display name) into the unit folder (DOLM_UNIT_DIR, by default
// /etc/systemd/system), to run as the service user (DOLM_SERVICE_USER, "dolm"; made with the
// system's useradd when the machine lacks it, and the installation fails when it cannot be),
// creates the log and cache folders of another layout than the system's and gives them to that
// user, and enables the unit. The server's limits are not copied into the unit: the service reads
// them from the settings file (dolm/platform/settings.h) when it starts. remove stops a running
// service, disables and deletes it. Where systemd runs, enable, disable, start and stop go through
// systemctl; where it does not, enabling links the unit into multi-user.target.wants, start does
// what systemd would (makes the unit's LogsDirectory= and CacheDirectory= folders and gives them to
// its User=, then runs its command line as that user, with its Environment=, as a detached
// process), and stop signals the server's stop event (which also stops a console server of the same
// endpoint). run serves on host:port with the log file <service name>.log in the log folder
// (emptied at each start), tells systemd READY=1, STATUS= and STOPPING=1 when started by it, ends
// on SIGTERM or SIGINT or the stop event, and writes any error to the log file instead of raising.
class service_systemd final : public service {
  public:
    // Raises "nome di servizio non valido" for an endpoint that cannot name files.
    // `objects` makes the objects that serve each connection; it and the settings `s` must
    // outlive the service.
    service_systemd(const std::string& host, const std::string& port, factory& objects,
                    const settings& s);

    // Failure raises windows_error naming the failed step ("open", "mkdir", "symlink",
    // "systemctl").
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
    const settings& settings_;
};

}  // namespace dolm

// The print server as a Windows NT service, under the service control manager.
#pragma once

#include <string>

#include "dolm/base/service.h"

namespace dolm {

class factory;
struct settings;

// install registers the service <service name> (display name "Servizio DOLM su host:port"),
// started automatically, whose command line is "<program>" -service host:port; remove deletes
// it; start asks the manager to start it; stop sends it the stop control, or, when no such
// service is installed, signals the stop event of the endpoint (which stops a console server of
// the same endpoint). run hands the process to the manager: the service logs to
// <service name>.log in service_directory() (emptied at each start), serves until the manager
// stops it, and writes any error to the log file. Failures raise windows_error naming the call.
class service_nt final : public service {
  public:
    // Raises "nome di servizio non valido" for an endpoint that cannot name files.
    // `objects` makes the objects that serve each connection; it and the settings `s` must
    // outlive the service.
    service_nt(const std::string& host, const std::string& port, factory& objects,
               const settings& s);

    void install() override;
    void remove() override;
    void start() override;
    void stop() override;
    // "StartServiceCtrlDispatcher" when the process was not started by the manager.
    void run() override;

  private:
    std::string host_;
    std::string port_;
    std::string name_;
    factory& objects_;
    const settings& settings_;
};

// The command line of a registered server: "<program>" -service host:port, the program's path
// in double quotes.
std::string registered_command_line(const std::string& program, const std::string& host,
                                    const std::string& port);

}  // namespace dolm

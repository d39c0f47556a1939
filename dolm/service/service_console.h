// The print server in the current console, and its entry in the user's desktop autostart.
#pragma once

#include <filesystem>
#include <string>

#include "dolm/base/service.h"

namespace dolm {

class factory;
struct settings;

// run serves on host:port, logging to standard output, until SIGINT, SIGTERM or SIGHUP, or until
// the stop event named after the service is signalled (dolm -stop). install and remove manage
// the autostart entry $XDG_CONFIG_HOME/autostart/<service name>.desktop (XDG_CONFIG_HOME
// defaults to ~/.config) that runs "<program>" -console host:port at each login. start and stop
// raise "not supported".
class service_console final : public service {
  public:
    // Raises "nome di servizio non valido" for an endpoint that cannot name files.
    // `objects` makes the objects that serve each connection; it and the settings `s` must
    // outlive the service.
    service_console(const std::string& host, const std::string& port, factory& objects,
                    const settings& s);

    // Failure raises "impossibile aggiungere dolm in \"Esecuzione automatica\"".
    void install() override;
    // Failure (no entry, or no autostart folder) raises
    // "impossibile rimuovere dolm da \"Esecuzione automatica\"".
    void remove() override;
    void start() override;
    void stop() override;
    void run() override;

  private:
    std::string host_;
    std::string port_;
    std::string name_;
    factory& objects_;
    const settings& settings_;
};

// The autostart folder: $XDG_CONFIG_HOME/autostart, or $HOME/.config/autostart (from the
// settings `s`); empty when neither is set to an absolute path, and always empty in the Windows
// build.
std::filesystem::path autostart_directory(const settings& s);

}  // namespace dolm

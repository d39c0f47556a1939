/*
 * Reuses server_linux for Windows by handing it the winspool spooler, so only the system name and
 * default-printer lookup are overridden here; server_win2000 inherits the constructor and
 * overrides both again.
 */
#include "dolm/local/server_windows.h"

#include "dolm/platform/spooler_cups.h"
#include "dolm/platform/spooler_winspool.h"

namespace dolm {

server_winnt::server_winnt(client& c, const settings& s) : server_linux(c, winspool_spooler(), s) {}

std::string server_winnt::system_name() {
    return "Windows NT";
}

std::string server_winnt::default_printer() {
    return profile_default_printer();
}

std::string server_win2000::system_name() {
    return "Windows 2000/XP";
}

std::string server_win2000::default_printer() {
    return winspool_spooler().default_printer();
}

}  // namespace dolm

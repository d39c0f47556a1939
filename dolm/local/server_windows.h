// The local back end of the Windows family: the Windows spooler, raw jobs through it, and graphic
// printing on printer device contexts. The two NT variants differ only in their name and in how
// they learn the default printer.
#pragma once

#include <string>

#include "dolm/local/server_linux.h"

namespace dolm {

// Windows NT 4: the default printer is the profile's "device" entry.
class server_winnt : public server_linux {
  public:
    server_winnt(client& c, const settings& s);
    std::string system_name() override;
    std::string default_printer() override;
};

// Windows 2000 and later: the spooler's default-printer query.
class server_win2000 : public server_winnt {
  public:
    using server_winnt::server_winnt;
    std::string system_name() override;
    std::string default_printer() override;
};

}  // namespace dolm

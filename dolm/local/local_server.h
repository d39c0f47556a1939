// What every local back end shares: the client it serves, the run's settings and the XML
// command.
#pragma once

#include "dolm/base/client.h"
#include "dolm/base/server.h"

namespace dolm {

struct settings;

class local_server : public server {
  public:
    // `s` must outlive the server.
    local_server(client& c, const settings& s);

    // Writes the XML representation of the client's input on the client's output, in the code
    // page of the DOLM_CODEPAGE setting.
    void xml(unsigned lines_per_page) override;

  protected:
    client& client_;
    const settings& settings_;
};

}  // namespace dolm

// What every local back end shares: the client it serves and the XML command.
#pragma once

#include "dolm/base/client.h"
#include "dolm/base/server.h"

namespace dolm {

class local_server : public server {
  public:
    explicit local_server(client& c);

    // Writes the XML representation of the client's input on the client's output.
    void xml(unsigned lines_per_page) override;

  protected:
    client& client_;
};

}  // namespace dolm

// The print server itself, installed, controlled or run in one way (console or system service).
#pragma once

#include <string>

namespace dolm {

class service {
  public:
    virtual ~service() = default;
    virtual void install() = 0;
    virtual void remove() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Serves until the server is told to stop.
    virtual void run() = 0;
};

}  // namespace dolm

// The control events of a server process: the signals that ask it to stop.
#pragma once

#include <memory>

namespace dolm {

class stop_event;

// While alive, SIGINT and SIGTERM set `event`, and so does SIGHUP when `hangup_stops` (a console
// server ends with its terminal; a system service ignores SIGHUP and survives the user's logoff).
// SIGPIPE is ignored, so a peer that goes away is an error of its connection, never the end of the
// process. The previous actions come back on destruction.
// REQUIRES: one instance per process at a time; `event` outlives it.
class stop_signals {
  public:
    // Failure raises windows_error "sigaction".
    stop_signals(stop_event& event, bool hangup_stops);
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

  private:
    void restore() noexcept;
    struct saved;
    std::unique_ptr<saved> saved_;
};

}  // namespace dolm

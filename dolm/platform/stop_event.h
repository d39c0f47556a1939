// The stop event of a print server: a manual-reset event with a name, which another process of
// the same user can find and signal.
//
// On Windows it is a named kernel event (CreateEvent, OpenEvent), and a socket is waited for
// through an event selected for it (WSAEventSelect).
//
// On Linux:
// The name is bound as an abstract-namespace Unix stream socket. Signalling from another process
// means connecting to that name; the server checks each connecting peer's credentials and obeys
// only the user it runs as (or root), the way a named kernel event with default security admits
// only its owner. Inside the process the event is an eventfd, so set() is safe from any thread
// and from a signal handler. Once set it stays set.
#pragma once

#include <chrono>
#include <string>

#include "dolm/platform/socket_handle.h"

namespace dolm {

class stop_event {
  public:
    // Creates the event named `name` (not set). When another process already holds the name the
    // event is opened instead: it works inside this process, but signals sent to the name keep
    // reaching the process that holds it. Failure raises windows_error "CreateEvent" (a name
    // longer than 107 bytes gives ENAMETOOLONG).
    explicit stop_event(const std::string& name);
    // An event of this process alone, without a name: only set() sets it (for example from the
    // stop signals of a filter that CUPS stops). Failure raises windows_error "CreateEvent".
    stop_event();
    ~stop_event();
    stop_event(const stop_event&) = delete;
    stop_event& operator=(const stop_event&) = delete;

    // Sets the event. Thread-safe and async-signal-safe.
    void set() noexcept;
    // True once the event has been set (by set() or by an accepted signal from outside).
    // Thread-safe. Signals from outside are taken in only while a thread waits in wait_readable.
    bool is_set();
    // True when this object holds the name (false when it was opened from another holder). A
    // server that does not hold its name refuses to serve: its stop would reach the holder.
    bool owns_name() const noexcept;
#ifdef _WIN32
    // The event's handle (a HANDLE), for handlers that set it from a system thread.
    void* native() const noexcept {
        return handle_;
    }
#else
    // The descriptor set() writes to: a signal handler may write an 8-byte 1 to it.
    int native() const noexcept {
        return event_fd_;
    }
#endif

    // Waits without limit until `socket` is readable (true) or the event is set (false); a
    // readable socket wins when both hold. A failed wait also returns false. Signals sent to the
    // name by an allowed peer set the event; any other peer is closed and ignored.
    // REQUIRES: one waiting thread at a time.
    bool wait_readable(native_socket socket);
    // Waits up to `timeout` for the event to be set (taking in signals sent to the name
    // meanwhile); true when it is set. A failed wait returns at once with the current state.
    // REQUIRES: one waiting thread at a time.
    bool wait_set(std::chrono::milliseconds timeout);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;
    bool owns_name_ = false;
#else
    // Takes in the pending signals; false when one could not be taken for want of descriptors.
    bool take_signals() noexcept;

    int event_fd_ = -1;
    int name_socket_ = -1;
    int spare_ = -1;  // a descriptor kept free for a signal that arrives when none is left
#endif
};

// Signals the stop event called `name` held by another process. Failure raises windows_error
// "OpenEvent" (Linux: ECONNREFUSED when no server with that name runs, EACCES when it runs as
// another user and the caller is not root: that holder ignores the signal; Windows: the error of
// OpenEvent, ERROR_FILE_NOT_FOUND when no server with that name runs).
void signal_stop_event(const std::string& name);

// Waits up to `limit` until no process holds the stop event called `name` (the server that held
// it has ended); true when none does. A holder that took the signal but goes on (a process that
// took the name of a server to come, say) keeps it: false.
bool stop_event_released(const std::string& name, std::chrono::milliseconds limit);

}  // namespace dolm

// The connection server: its context (log and stop event), the accept loop, and one thread per
// accepted connection.
//
// A server_context is shared by the accept loop and every connection thread. Its log stream is
// written one whole line at a time under the log mutex, so lines of different threads never
// interleave; the stop event may be set from any thread or signal handler. The accept loop does
// not return while a connection thread runs: when the stop event ends it, the loop aborts the
// open connections (their peers see the connection reset, as when the server process ends) and
// waits for their threads. So no connection thread touches the log or the context after the
// context is destroyed, and "Servizio terminato" is always the log's last line.
//
// The context also owns the server's bitmap cache, which the connections share, and the limits
// that keep one peer from costing the others: each connection's idle time-out, and the number of
// connections served at once.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "dolm/platform/errors.h"
#include "dolm/platform/stop_event.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/remote_client.h"
#include "dolm/service/address_list.h"

namespace dolm {

class factory;
class sockstream;
struct settings;

// The time source of the log. The real one reads the local clock; a test fixes the time.
class log_clock {
  public:
    virtual ~log_clock() = default;
    // Local time now. Called under the log mutex.
    virtual std::tm local_now() const = 0;
};

// The local clock. Thread-safe.
const log_clock& system_log_clock();

// "%04d-%02d-%02d %02d.%02d.%02d " of `time` (year, month, day, hour, minute, second).
std::string log_timestamp(const std::tm& time);

// What one peer may cost a server, and who may connect at all.
struct server_limits {
    // How long a connection's peer may stay silent before the connection is closed.
    std::chrono::milliseconds idle_timeout{120000};
    // Connections served at once; the accept loop closes any further one at once.
    std::size_t max_connections = 100;
    // Connections one peer address holds at once, within max_connections.
    std::size_t max_per_address = 10;
    // How long one command may take in all, from the wait for it to its reply: a peer that
    // trickles a byte at a time within the idle time-out still cannot hold a slot for longer.
    std::chrono::milliseconds command_timeout{30 * 60 * 1000};
    // Connections per address and minute whose lines ("Connesso: ", then "Disconnesso: " or
    // the error) are logged; the others are counted and the count is given with the next
    // "Connesso: " line of that address.
    std::size_t lines_per_address = 30;
};

class server_context {
  public:
    // Creates the stop event named `name`, the bitmap cache on `name` + ".cache" in
    // `cache_folder` (the server's kind's: server_cache_folder) and logs "Servizio avviato". The
    // limits, the address allow-list and the queue list come from the settings (DOLM_IDLE_TIMEOUT,
    // DOLM_MAX_CONNECTIONS, DOLM_MAX_PER_ADDRESS, DOLM_COMMAND_TIMEOUT, DOLM_ALLOW, DOLM_QUEUES,
    // DOLM_MAX_COPIES, DOLM_MAX_DOCUMENT_BYTES, DOLM_MAX_SPOOL_BYTES, DOLM_MAX_BITMAP_BYTES,
    // DOLM_CACHE_MAX_BYTES) of `s`. Failure raises (windows_error "CreateEvent", ...); an
    // allow-list that does not parse raises its std::runtime_error. `log` and `clock` must
    // outlive the object.
    server_context(const std::string& name, std::ostream& log,
                   const std::filesystem::path& cache_folder, const settings& s,
                   const log_clock& clock = system_log_clock());
    // Logs "Servizio terminato" (logging errors are ignored).
    ~server_context();
    server_context(const server_context&) = delete;
    server_context& operator=(const server_context&) = delete;

    const std::string& name() const noexcept { return name_; }
    stop_event& stop() noexcept { return stop_; }
    bitmap_cache& cache() noexcept { return cache_; }
    // The limits, from the settings; a test may change those no setting gives (the log's
    // lines_per_address) before run().
    server_limits& limits() noexcept { return limits_; }
    std::chrono::milliseconds idle_timeout() const noexcept { return limits_.idle_timeout; }
    std::size_t max_connections() const noexcept { return limits_.max_connections; }
    // Who may connect. Used by the accept loop's thread.
    address_list& allowed() noexcept { return allowed_; }
    // What each command of a remote client may use and cost (queues, copies, document bytes).
    command_bounds& bounds() noexcept { return bounds_; }

  private:
    friend class log_line;
    std::string name_;
    std::ostream& log_;
    const log_clock& clock_;
    std::mutex log_mutex_;
    stop_event stop_;
    bitmap_cache cache_;
    server_limits limits_;
    address_list allowed_;
    command_bounds bounds_;
};

// One log line: the constructor locks the log mutex and writes the timestamp, and "[id] " when
// `thread_id` is not 0; the caller writes the message; the destructor writes the line feed,
// flushes and unlocks (also when writing the message raised).
class log_line {
  public:
    explicit log_line(server_context& context, unsigned long thread_id = 0);
    ~log_line();
    log_line(const log_line&) = delete;
    log_line& operator=(const log_line&) = delete;

    std::ostream& stream() noexcept { return context_.log_; }
    template <class T>
    log_line& operator<<(const T& value) {
        stream() << value;
        return *this;
    }

  private:
    server_context& context_;
    std::lock_guard<std::mutex> lock_;
};

// What the accept loop knows of one connection, for the thread that serves it.
struct connection_info {
    // The peer's address as the system gave it with the connection (dotted).
    std::string peer;
    // Starts the connection's next command deadline: called when a command has been answered.
    std::function<void()> command_done;
};

// What a connection thread runs on its accepted stream. Raising ends the connection with its
// error logged.
using connection_handler = std::function<void(sockstream&, const connection_info&)>;

// The remote protocol (serve_connection) with the objects `objects` makes, the context's bitmap
// cache and its stop event. `objects` must outlive every connection the handler serves.
connection_handler remote_protocol(server_context& context, factory& objects);

// The accept loop: listens on host:port and serves each accepted connection on its own thread
// with `handler` (for a print server, remote_protocol) ("Connesso: "/"Disconnesso: " + peer
// address, or the error), until the stop event is set; a pending connection is accepted before a
// set stop event is seen. Then aborts the open connections and returns when their threads have
// ended.
//
// Who: a peer whose address the context's allow-list does not hold is closed as it is accepted,
// with no thread started and nothing read ("Connessione rifiutata: <address> non ammesso",
// at most once a minute per address).
// Limits: each connection gets the context's idle time-out on every receive and send (a silent
// peer ends its connection with "recv failed (110)" logged), and each command its deadline
// (past it the connection is aborted and "Comando interrotto: oltre <N> s" logged). While
// max_connections() connections are being served, or max_per_address from the peer's address, a
// further one is accepted and closed at once, without a thread. When no descriptor is left, a
// pending connection is taken with a spare descriptor and closed, so the loop neither spins nor
// stops seeing its stop event. Refusals are logged at most once a minute per address and kind,
// failures to accept once a minute, each with the count of those not logged; the lines of at
// most lines_per_address connections a minute per address.
//
// Failure to listen raises socket_error ("bind", ...); any other failure to accept or start one
// connection is logged and serving goes on after a pause of 100 ms, during which a set stop event
// ends the loop. `handler` is called from connection threads, concurrently. `listening`, when
// given, is called once the socket listens, before the first wait (a service reports itself
// ready there).
void run(server_context& context, const std::string& host, const std::string& port,
         const connection_handler& handler, const std::function<void()>& listening = {});

}  // namespace dolm

#include "dolm/service/server_context.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <system_error>
#include <thread>

#include "dolm/base/factory.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/image_check.h"
#include "dolm/platform/server_host.h"
#include "dolm/platform/settings.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/sockstream.h"
#include "dolm/service/service_names.h"

namespace dolm {

namespace {

class local_clock final : public log_clock {
  public:
    std::tm local_now() const override { return local_time_now(); }
};

// How long the accept loop waits after failing to take or start a connection.
constexpr std::chrono::milliseconds accept_retry_pause{100};

// The shortest time between two log lines about the same kind of trouble (refused connections,
// failed accepts): a flood must not flood the log too.
constexpr std::chrono::minutes log_interval{1};

// A kind of repeated trouble: logged when first seen, then at most once per log_interval, each
// time with the number of occurrences that were not logged. Used by the accept loop's thread.
class throttled_note {
  public:
    // Whether to log now; `skipped` receives the occurrences not logged since the last line.
    bool due(std::size_t& skipped) {
        const auto now = std::chrono::steady_clock::now();
        if (logged_ && now - last_ < log_interval) {
            ++skipped_;
            return false;
        }
        logged_ = true;
        last_ = now;
        skipped = skipped_;
        skipped_ = 0;
        return true;
    }

  private:
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
    std::size_t skipped_ = 0;
};

// Lines about one kind of event, at most `per_minute` a minute for each peer address; the
// others are counted and the count goes with the next line of that address. The table is
// bounded: when it is full of addresses seen within the minute, the newcomers share one entry.
// Thread-safe.
class address_throttle {
  public:
    explicit address_throttle(std::size_t per_minute) : per_minute_(per_minute) {}

    bool due(std::uint32_t address, std::size_t& skipped) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard hold(lock_);
        auto found = windows_.find(address);
        if (found == windows_.end()) {
            if (windows_.size() >= max_addresses) {
                std::erase_if(windows_, [&](const auto& w) {
                    return now - w.second.begun >= log_interval && w.second.skipped == 0;
                });
            }
            if (windows_.size() >= max_addresses) address = overflow;
            found = windows_.try_emplace(address, window{now}).first;
        }
        window& w = found->second;
        if (now - w.begun >= log_interval) {
            w.begun = now;
            w.lines = 0;
        }
        if (w.lines >= per_minute_) {
            ++w.skipped;
            return false;
        }
        ++w.lines;
        skipped = w.skipped;
        w.skipped = 0;
        return true;
    }

  private:
    struct window {
        std::chrono::steady_clock::time_point begun;
        std::size_t lines = 0;
        std::size_t skipped = 0;
    };
    static constexpr std::size_t max_addresses = 4096;
    static constexpr std::uint32_t overflow = 0xffffffff;  // the broadcast address never connects
    const std::size_t per_minute_;
    std::mutex lock_;
    std::map<std::uint32_t, window> windows_;
};

void write_skipped(std::ostream& out, std::size_t skipped) {
    if (skipped != 0) out << " (altre " << skipped << " volte nell'ultimo minuto)";
}

// Raised inside the accept loop when the next accept would fail the same way at once.
struct pause_needed {};

// One connection being served: its peer, and the deadline of its command, which the watchdog
// enforces by aborting the socket.
struct open_connection {
    std::uint32_t address = 0;
    std::chrono::steady_clock::time_point deadline;
    bool expired = false;
};

// The connections of one accept loop that have not ended yet, and their sockets, so the loop
// can abort them and wait for their threads when it stops, and their count per address.
struct open_connections {
    explicit open_connections(const server_limits& limits)
        : command_timeout(limits.command_timeout), lines(limits.lines_per_address) {}
    std::mutex mutex;
    std::condition_variable ended;
    std::condition_variable watch;  // wakes the watchdog when the loop ends
    bool stopping = false;
    std::map<native_socket, open_connection> sockets;
    std::map<std::uint32_t, std::size_t> per_address;
    std::size_t running = 0;
    const std::chrono::milliseconds command_timeout;
    address_throttle lines;
};

void log_current_error(server_context& context, unsigned long thread_id) noexcept {
    try {
        log_line line(context, thread_id);
        write_current_error(line.stream());
    } catch (...) {
        // A log that cannot be written has nowhere to report to.
    }
}

// Aborts the connections whose command has run past its deadline, until the loop ends.
void watch_deadlines(open_connections& open) {
    std::unique_lock lock(open.mutex);
    while (!open.stopping) {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [socket, entry] : open.sockets) {
            if (!entry.expired && now >= entry.deadline) {
                entry.expired = true;
                abort_connection(socket);
            }
        }
        open.watch.wait_for(lock, std::chrono::milliseconds(250));
    }
}

void serve(std::unique_ptr<sockstream> stream, std::uint32_t address, server_context& context,
           open_connections& open, const connection_handler& handler) {
    const unsigned long id = current_thread_id();
    const native_socket socket = stream->socket().native();
    const std::string peer = ipv4_text(address);
    std::size_t skipped = 0;
    // A connection whose first line was left out of the log leaves out its others too.
    const bool logged = open.lines.due(address, skipped);
    const connection_info info{peer, [&open, socket] {
                                   std::lock_guard lock(open.mutex);
                                   open.sockets[socket].deadline =
                                       std::chrono::steady_clock::now() + open.command_timeout;
                               }};
    // A command cut off at its deadline ends however its reading ends (a clean end of input
    // or an error): the log says why.
    const auto expired = [&open, socket] {
        std::lock_guard lock(open.mutex);
        return open.sockets[socket].expired;
    };
    try {
        if (logged) {
            log_line line(context, id);
            line << "Connesso: " << peer;
            if (skipped != 0) line << " (altre " << skipped << " righe non registrate)";
        }
        handler(*stream, info);
        if (expired()) {
            log_line(context, id) << "Comando interrotto: oltre "
                                  << open.command_timeout.count() / 1000 << " s";
        } else if (logged) {
            log_line(context, id) << "Disconnesso: " << peer;
        }
    } catch (...) {
        if (expired()) {
            try {
                log_line(context, id)
                    << "Comando interrotto: oltre " << open.command_timeout.count() / 1000 << " s";
            } catch (...) {
            }
        } else if (logged) {
            log_current_error(context, id);
        }
    }
    // Pending bytes leave while the socket can still be aborted: a peer that does not read
    // cannot hold this thread after the loop has stopped.
    try {
        stream->buffer().pubsync();
    } catch (...) {
    }
    {
        std::lock_guard lock(open.mutex);
        open.sockets.erase(socket);
        if (--open.per_address[address] == 0) open.per_address.erase(address);
    }
    stream.reset();  // closes the socket
    std::lock_guard lock(open.mutex);
    --open.running;
    open.ended.notify_all();
}

struct accept_notes {
    accept_notes() : not_allowed(1), address_full(1) {}
    address_throttle not_allowed;
    throttled_note full;
    address_throttle address_full;
    throttled_note failed;
    descriptor_reserve spare;
};

void start_connection(server_context& context, socket_handle& listening, open_connections& open,
                      const connection_handler& handler, accept_notes& notes) {
    auto stream = std::make_unique<sockstream>();
    std::uint32_t address = 0;
    try {
        stream->socket().accept(listening, &address);
    } catch (const socket_error& error) {
        if (!out_of_descriptors(static_cast<int>(error.code()))) throw;
        // Take the pending connection with the spare descriptor and close it: it would otherwise
        // keep the listening socket ready for ever.
        socket_handle shed;
        const native_socket taken = notes.spare.accept_spare(listening.native());
        if (taken != invalid_socket) shed.adopt(taken, "accept");
        std::size_t skipped = 0;
        if (notes.failed.due(skipped)) {
            log_line line(context);
            line << error;
            write_skipped(line.stream(), skipped);
        }
        if (taken == invalid_socket) throw pause_needed();
        return;
    }
    // Refused peers are closed here (a reset: zero linger), before any byte is read.
    std::size_t skipped = 0;
    if (!context.allowed().allows(address)) {
        stream.reset();
        if (notes.not_allowed.due(address, skipped)) {
            log_line line(context);
            line << "Connessione rifiutata: " << ipv4_text(address) << " non ammesso";
            write_skipped(line.stream(), skipped);
        }
        return;
    }
    const native_socket socket = stream->socket().native();
    {
        std::lock_guard lock(open.mutex);
        if (open.running >= context.max_connections()) {
            stream.reset();
            if (notes.full.due(skipped)) {
                log_line line(context);
                line << "Connessione rifiutata: " << context.max_connections()
                     << " connessioni già servite";
                write_skipped(line.stream(), skipped);
            }
            return;
        }
        const auto held = open.per_address.find(address);
        if (held != open.per_address.end() && held->second >= context.limits().max_per_address) {
            stream.reset();
            if (notes.address_full.due(address, skipped)) {
                log_line line(context);
                line << "Connessione rifiutata: " << ipv4_text(address) << " ha già "
                     << context.limits().max_per_address << " connessioni";
                write_skipped(line.stream(), skipped);
            }
            return;
        }
        open.sockets[socket] = {address, std::chrono::steady_clock::now() + open.command_timeout,
                                false};
        ++open.per_address[address];
        ++open.running;
    }
    stream->socket().set_timeout(context.idle_timeout());
    try {
        std::thread([stream = std::move(stream), address, &context, &open, &handler]() mutable {
            serve(std::move(stream), address, context, open, handler);
        }).detach();
    } catch (const std::system_error& error) {
        // The thread's state, with the stream, is gone already: the socket is closed.
        std::lock_guard lock(open.mutex);
        open.sockets.erase(socket);
        if (--open.per_address[address] == 0) open.per_address.erase(address);
        --open.running;
        throw windows_error("pthread_create", static_cast<std::uint32_t>(error.code().value()));
    }
}

// What a client uploads is kept only when it decodes as an image: junk costs the cache nothing.
void check_image(const std::filesystem::path& file) {
    std::string why;
    if (!image_decodes(file.string(), why)) {
        throw std::runtime_error("immagine bitmap non valida" + (why.empty() ? "" : ": " + why));
    }
}

}  // namespace

const log_clock& system_log_clock() {
    static const local_clock clock;
    return clock;
}

std::string log_timestamp(const std::tm& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d.%02d.%02d ", time.tm_year + 1900,
                  time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

server_context::server_context(const std::string& name, std::ostream& log,
                               const std::filesystem::path& cache_folder, const settings& s,
                               const log_clock& clock)
    : name_(name),
      log_(log),
      clock_(clock),
      stop_(name),
      cache_(cache_folder / (name + ".cache"), {s.max_bitmap_bytes, s.cache_max_bytes},
             check_image),
      allowed_(s.allow) {
    limits_.idle_timeout = s.idle_timeout;
    limits_.max_connections = static_cast<std::size_t>(s.max_connections);
    limits_.max_per_address = static_cast<std::size_t>(s.max_per_address);
    limits_.command_timeout = s.command_timeout;
    bounds_.queues = setting_words(s.queues);
    bounds_.max_copies = static_cast<unsigned>(std::min<std::uint64_t>(s.max_copies, 0xffffffffU));
    bounds_.max_document_bytes = s.max_document_bytes;
    bounds_.max_spool_bytes = s.max_spool_bytes;
    log_line(*this) << "Servizio avviato";
}

server_context::~server_context() {
    try {
        log_line(*this) << "Servizio terminato";
    } catch (...) {
    }
}

log_line::log_line(server_context& context, unsigned long thread_id)
    : context_(context), lock_(context.log_mutex_) {
    std::ostream& out = context_.log_;
    out << log_timestamp(context_.clock_.local_now());
    if (thread_id != 0) out << '[' << thread_id << "] ";
}

log_line::~log_line() {
    context_.log_ << '\n';
    context_.log_.flush();
}

connection_handler remote_protocol(server_context& context, factory& objects) {
    return [&context, &objects](sockstream& connection, const connection_info& info) {
        const connection_services services{context.cache(),
                                           [&context] { return context.stop().is_set(); },
                                           info.peer,
                                           &context.bounds(),
                                           info.command_done,
                                           [&context](const std::string& text) {
                                               log_line(context, current_thread_id())
                                                   << "attenzione: " << text;
                                           }};
        serve_connection(connection, objects, services);
    };
}

void run(server_context& context, const std::string& host, const std::string& port,
         const connection_handler& handler, const std::function<void()>& on_listening) {
    socket_handle listening;
    listening.listen(host, port);
    // Another process holding the stop name (taken before this server started) would get the
    // stops meant for it, and a "dolm -stop" would report a stop that never happened. Checked
    // once the endpoint is ours: a second server of the same endpoint fails to bind first.
    if (!context.stop().owns_name()) {
        throw windows_error("CreateEvent", static_cast<std::uint32_t>(EADDRINUSE),
                            "il nome di arresto del server è preso da un altro processo");
    }
    abandon_decode_waits(false);
    if (on_listening) on_listening();
    open_connections open(context.limits());
    accept_notes notes;
    std::thread watchdog([&open] { watch_deadlines(open); });
    // The watchdog ends with the loop, however the loop ends.
    struct stop_watchdog {
        open_connections& open;
        std::thread& watchdog;
        ~stop_watchdog() {
            {
                std::lock_guard lock(open.mutex);
                open.stopping = true;
                open.watch.notify_all();
            }
            watchdog.join();
        }
    } watchdog_guard{open, watchdog};
    while (context.stop().wait_readable(listening.native())) {
        try {
            start_connection(context, listening, open, handler, notes);
        } catch (...) {
            try {
                throw;
            } catch (const pause_needed&) {
                // logged already
            } catch (...) {
                std::size_t skipped = 0;
                if (notes.failed.due(skipped)) log_current_error(context, 0);
            }
            // A connection that could not be taken stays pending and the socket stays readable:
            // without a pause the same failure would come back as fast as the loop turns, and a
            // readable socket would always win over the stop.
            if (context.stop().wait_set(accept_retry_pause)) break;
        }
    }
    listening.close();
    abandon_decode_waits(true);
    std::unique_lock lock(open.mutex);
    for (const auto& entry : open.sockets) abort_connection(entry.first);
    open.ended.wait(lock, [&open] { return open.running == 0; });
}

}  // namespace dolm

#include "dolm/service/server_context.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include "dolm/base/factory.h"
#include "dolm/platform/errors.h"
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

void write_skipped(std::ostream& out, std::size_t skipped) {
    if (skipped != 0) out << " (altre " << skipped << " volte nell'ultimo minuto)";
}

// The connections of one accept loop that have not ended yet, and their sockets, so the loop
// can abort them and wait for their threads when it stops.
// Raised inside the accept loop when the next accept would fail the same way at once.
struct pause_needed {};

struct open_connections {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<native_socket> sockets;
    std::size_t running = 0;
};

void log_current_error(server_context& context, unsigned long thread_id) noexcept {
    try {
        log_line line(context, thread_id);
        write_current_error(line.stream());
    } catch (...) {
        // A log that cannot be written has nowhere to report to.
    }
}

void serve(std::unique_ptr<sockstream> stream, server_context& context, open_connections& open,
           const connection_handler& handler) {
    const unsigned long id = current_thread_id();
    const native_socket socket = stream->socket().native();
    try {
        const std::string address = peer_address_text(socket);
        log_line(context, id) << "Connesso: " << address;
        handler(*stream);
        log_line(context, id) << "Disconnesso: " << address;
    } catch (...) {
        log_current_error(context, id);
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
    }
    stream.reset();  // closes the socket
    std::lock_guard lock(open.mutex);
    --open.running;
    open.ended.notify_all();
}

struct accept_notes {
    throttled_note refused;
    throttled_note failed;
    descriptor_reserve spare;
};

void start_connection(server_context& context, socket_handle& listening, open_connections& open,
                      const connection_handler& handler, accept_notes& notes) {
    auto stream = std::make_unique<sockstream>();
    try {
        stream->socket().accept(listening);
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
    const native_socket socket = stream->socket().native();
    {
        std::lock_guard lock(open.mutex);
        if (open.running >= context.max_connections()) {
            stream.reset();  // closed at once (reset: zero linger)
            std::size_t skipped = 0;
            if (notes.refused.due(skipped)) {
                log_line line(context);
                line << "Connessione rifiutata: " << context.max_connections()
                     << " connessioni già servite";
                write_skipped(line.stream(), skipped);
            }
            return;
        }
        open.sockets.insert(socket);
        ++open.running;
    }
    stream->socket().set_timeout(context.idle_timeout());
    try {
        std::thread([stream = std::move(stream), &context, &open, &handler]() mutable {
            serve(std::move(stream), context, open, handler);
        }).detach();
    } catch (const std::system_error& error) {
        // The thread's state, with the stream, is gone already: the socket is closed.
        std::lock_guard lock(open.mutex);
        open.sockets.erase(socket);
        --open.running;
        throw windows_error("pthread_create", static_cast<std::uint32_t>(error.code().value()));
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

void write_current_error(std::ostream& out) {
    try {
        throw;
    } catch (const system_error& error) {
        out << error;
    } catch (const std::exception& error) {
        out << error.what();
    } catch (...) {
        out << "unknown exception";
    }
}

server_context::server_context(const std::string& name, std::ostream& log, const log_clock& clock)
    : name_(name),
      log_(log),
      clock_(clock),
      stop_(name),
      cache_(service_directory() / (name + ".cache"), setting_value(settings::max_bitmap_bytes)),
      idle_timeout_(std::chrono::seconds(setting_value(settings::idle_timeout))),
      max_connections_(static_cast<std::size_t>(setting_value(settings::max_connections))) {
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
    return [&context, &objects](sockstream& connection) {
        const connection_services services{context.cache(),
                                           [&context] { return context.stop().is_set(); }};
        serve_connection(connection, objects, services);
    };
}

void run(server_context& context, const std::string& host, const std::string& port,
         const connection_handler& handler, const std::function<void()>& on_listening) {
    socket_handle listening;
    listening.listen(host, port);
    if (on_listening) on_listening();
    open_connections open;
    accept_notes notes;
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
    std::unique_lock lock(open.mutex);
    for (const native_socket socket : open.sockets) abort_connection(socket);
    open.ended.wait(lock, [&open] { return open.running == 0; });
}

}  // namespace dolm

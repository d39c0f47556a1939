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

#include "dolm/base/errors.h"
#include "dolm/platform/server_host.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/sockstream.h"
#include "dolm/render/bitmap_cache.h"
#include "dolm/service/service_names.h"

namespace dolm {

namespace {

class local_clock final : public log_clock {
  public:
    std::tm local_now() const override { return local_time_now(); }
};

// How long the accept loop waits after failing to take or start a connection.
constexpr std::chrono::milliseconds accept_retry_pause{100};

// The connections of one accept loop that have not ended yet, and their sockets, so the loop
// can abort them and wait for their threads when it stops.
struct open_connections {
    std::mutex mutex;
    std::condition_variable ended;
    std::set<int> sockets;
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
    const int socket = stream->socket().native();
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

void start_connection(server_context& context, socket_handle& listening, open_connections& open,
                      const connection_handler& handler) {
    auto stream = std::make_unique<sockstream>();
    stream->socket().accept(listening);
    const int socket = stream->socket().native();
    {
        std::lock_guard lock(open.mutex);
        open.sockets.insert(socket);
        ++open.running;
    }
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
    : name_(name), log_(log), clock_(clock), stop_(name) {
    bitmap_cache::init(service_directory() / (name + ".cache"));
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

connection_handler remote_protocol(factory& objects) {
    return [&objects](sockstream& connection) { serve_connection(connection, objects); };
}

void run(server_context& context, const std::string& host, const std::string& port,
         const connection_handler& handler) {
    socket_handle listening;
    listening.listen(host, port);
    open_connections open;
    while (context.stop().wait_readable(listening.native())) {
        try {
            start_connection(context, listening, open, handler);
        } catch (...) {
            log_current_error(context, 0);
            // A connection that could not be taken stays pending and the socket stays readable:
            // without a pause the same failure (no descriptor left, say) would be logged as
            // fast as the loop turns, and a readable socket would always win over the stop.
            if (context.stop().wait_set(accept_retry_pause)) break;
        }
    }
    listening.close();
    std::unique_lock lock(open.mutex);
    for (const int socket : open.sockets) abort_connection(socket);
    open.ended.wait(lock, [&open] { return open.running == 0; });
}

}  // namespace dolm

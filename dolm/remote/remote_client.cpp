#include "dolm/remote/remote_client.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "dolm/base/factory.h"
#include "dolm/base/protocol.h"
#include "dolm/base/server.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/server_host.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/message.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

namespace {

[[noreturn]] void no_bitmap() {
    throw std::runtime_error("impossibile accedere al file bitmap");
}

// One request whose answer must be "ok"; returns the answer's value.
std::string ask(sockstream& connection, const char* key, const std::string& value) {
    write_message(connection, key, value);
    std::string answer_key, answer_value;
    if (!read_message(connection, answer_key, answer_value) || answer_key != protocol::ok) {
        no_bitmap();
    }
    return answer_value;
}

// Copies the client's opened bitmap into the cache's sink for it.
void fetch(sockstream& connection, bitmap_cache::sink& out) {
    remote_istream remote(connection, protocol::bitmap);
    std::streambuf& source = *remote.rdbuf();  // errors of the transfer reach us directly
    char block[4096];
    std::streamsize got;
    // A short block means the client's empty answer ended the file: asking again would start
    // another exchange after the end.
    do {
        got = source.sgetn(block, sizeof block);
        out.write(block, static_cast<std::size_t>(got));
    } while (got == static_cast<std::streamsize>(sizeof block));
}

// A peer may ask for any number of copies; each is a spooler job.
void check_copies(unsigned copies, const connection_services& services) {
    if (services.bounds != nullptr && copies > services.bounds->max_copies) {
        throw std::runtime_error("troppe copie: " + std::to_string(copies) + " (al massimo " +
                                 std::to_string(services.bounds->max_copies) + ")");
    }
}

}  // namespace

remote_client::remote_client(sockstream& connection, const connection_services& services)
    : connection_(connection),
      services_(services),
      in_(connection, protocol::in),
      out_(connection, protocol::out) {
    // All commands of a connection read the one document stream of the client.
    if (services_.bounds != nullptr) in_.limit_input(services_.bounds->max_document_bytes);
}

remote_client::~remote_client() = default;

std::istream& remote_client::input() {
    return in_;
}

std::ostream& remote_client::output() {
    return out_;
}

std::string remote_client::resolve_bitmap(const std::string& file) {
    bitmap_parms parms{file, ""};
    load_record(ask(connection_, protocol::bitmap_id, save_record(parms)), parms);
    parms.file = file;
    // The identifier becomes one line of the cache index: a line end inside it would shift the
    // numbering of every later entry and hand other keys the wrong files.
    if (parms.id.find_first_of("\r\n") != std::string::npos) no_bitmap();

    // The identifier is the client's own word: its entries are kept apart from every other
    // address's, so no client can have another's print use its image.
    bitmap_cache::handle entry = services_.cache.resolve(
        services_.peer, parms.id,
        [&](bitmap_cache::sink& out) {
            ask(connection_, protocol::bitmap_open, save_record(parms));
            fetch(connection_, out);
        },
        [this] { return cancelled(); });
    const std::string path = entry.path().string();  // the native form; on Windows narrow text
    // Kept from eviction while the connection may still draw it.
    in_use_[file] = std::move(entry);
    return path;
}

bool remote_client::printer_allowed(const std::string& name) {
    if (services_.bounds == nullptr || services_.bounds->queues.empty()) return true;
    // Queue names are told apart without regard to case, as the spooler does.
    const auto same = [&name](const std::string& listed) {
        return std::equal(listed.begin(), listed.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    return std::any_of(services_.bounds->queues.begin(), services_.bounds->queues.end(), same);
}

std::uint64_t remote_client::spool_limit() {
    return services_.bounds != nullptr ? services_.bounds->max_spool_bytes : client::spool_limit();
}

bool remote_client::cancelled() {
    if (services_.stopping && services_.stopping()) return true;
    return connection_gone(connection_.socket().native());
}

void remote_client::warning(const std::string& text) {
    if (services_.warn) services_.warn(text);
}

void serve_connection(sockstream& connection, factory& objects,
                      const connection_services& services) {
    std::unique_ptr<client> remote = objects.create_remote_client(connection, services);
    std::unique_ptr<server> local = objects.create_local_server(*remote);
    std::string key, value;
    while (read_message(connection, key, value)) {
        const char* reply = protocol::done;
        if (key == protocol::info) {
            local->info();
        } else if (key == protocol::print_raw) {
            print_raw_parms parms;
            load_record(value, parms);
            check_copies(parms.copies, services);
            local->print_raw(parms.printer, parms.crlf, parms.copies);
        } else if (key == protocol::print) {
            print_parms parms;
            load_record(value, parms);
            // A "pdf:FILE" printer writes a file at a path of the sender's choosing with this
            // server's rights: only a command typed on this machine may do that.
            if (is_pdf_file_target(parms.printer)) {
                throw std::runtime_error("stampa su file non ammessa da remoto");
            }
            check_copies(parms.copies, services);
            local->print(parms.printer, parms.lines_per_page, parms.copies, parms.layout);
        } else {
            reply = protocol::error;
        }
        // A command whose document or output broke on the way has not completed: the stream
        // layer only marked the stream bad, so say so instead of replying "done".
        remote->output().flush();
        if (remote->input().bad() || remote->output().bad()) throw stream_error();
        write_message(connection, reply, "");
        if (services.command_done) services.command_done();
    }
    local.reset();
    remote.reset();
}

}  // namespace dolm

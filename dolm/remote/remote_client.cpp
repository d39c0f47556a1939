#include "dolm/remote/remote_client.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "dolm/base/factory.h"
#include "dolm/base/server.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/message.h"
#include "dolm/base/protocol.h"
#include "dolm/remote/sockstream.h"
#include "dolm/render/bitmap_cache.h"
#include "dolm/platform/print_target.h"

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

// Copies the client's opened bitmap into `target`. The bytes go to a side file that takes the
// target's name only once complete, so a broken transfer never leaves a file that a later
// lookup would take for the cached copy.
void fetch(sockstream& connection, const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".part";
    remote_istream remote(connection, protocol::bitmap);
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) throw std::runtime_error("impossibile creare file in cache");
    try {
        std::streambuf& source = *remote.rdbuf();  // errors of the transfer reach us directly
        char block[4096];
        std::streamsize got;
        // A short block means the client's empty answer ended the file: asking again would
        // start another exchange after the end.
        do {
            got = source.sgetn(block, sizeof block);
            file.write(block, got);
        } while (got == static_cast<std::streamsize>(sizeof block));
        file.close();
        if (file.fail()) throw std::runtime_error("impossibile creare file in cache");
    } catch (...) {
        file.close();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    std::filesystem::rename(partial, target);
}

}  // namespace

remote_client::remote_client(sockstream& connection)
    : connection_(connection), in_(connection, protocol::in), out_(connection, protocol::out) {}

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

    std::lock_guard<std::mutex> lock(cache_mutex());
    bitmap_cache& cache = bitmap_cache::instance();
    std::filesystem::path path;
    if (!cache.lookup(parms.id, path)) {
        ask(connection_, protocol::bitmap_open, save_record(parms));
        fetch(connection_, path);
        cache.add(parms.id);
    }
    return path.native();
}

void serve_connection(sockstream& connection, factory& objects) {
    std::unique_ptr<client> remote = objects.create_remote_client(connection);
    std::unique_ptr<server> local = objects.create_local_server(*remote);
    std::string key, value;
    while (read_message(connection, key, value)) {
        const char* reply = protocol::done;
        if (key == protocol::info) {
            local->info();
        } else if (key == protocol::print_raw) {
            print_raw_parms parms;
            load_record(value, parms);
            local->print_raw(parms.printer, parms.crlf, parms.copies);
        } else if (key == protocol::print) {
            print_parms parms;
            load_record(value, parms);
            // A "pdf:FILE" printer writes a file at a path of the sender's choosing with this
            // server's rights: only a command typed on this machine may do that.
            if (is_pdf_file_target(parms.printer)) {
                throw std::runtime_error("stampa su file non ammessa da remoto");
            }
            local->print(parms.printer, parms.lines_per_page, parms.copies, parms.layout);
        } else {
            reply = protocol::error;
        }
        // A command whose document or output broke on the way has not completed: the stream
        // layer only marked the stream bad, so say so instead of replying "done".
        remote->output().flush();
        if (remote->input().bad() || remote->output().bad()) throw stream_error();
        write_message(connection, reply, "");
    }
    local.reset();
    remote.reset();
}

}  // namespace dolm

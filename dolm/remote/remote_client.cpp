#include "dolm/remote/remote_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "dolm/base/code_page.h"
#include "dolm/base/factory.h"
#include "dolm/base/protocol.h"
#include "dolm/base/server.h"
#include "dolm/platform/errors.h"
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

// How long a server that sent a reason keeps taking what the client still sends, so that the
// close does not reset the connection before the client has read the reason.
constexpr std::chrono::milliseconds reason_linger{2000};

// One request of `channel` whose answer must be "ok"; returns the answer's value.
std::string ask(request_channel& channel, const char* key, const std::string& value) {
    std::string answer_key, answer_value;
    if (!channel.call(key, value, answer_key, answer_value) || answer_key != protocol::ok) {
        no_bitmap();
    }
    return answer_value;
}

// Copies the client's opened bitmap into the cache's sink for it; with a content name, no more
// bytes than it names.
void fetch(request_channel& channel, bitmap_cache::sink& out, const content_name* named) {
    remote_istream remote(channel, stream_name::bitmap);
    remote.restart();
    if (channel.terms().streaming) channel.prefetch(stream_name::bitmap);
    std::streambuf& source = *remote.rdbuf();  // errors of the transfer reach us directly
    std::vector<char> block(64 * 1024);
    const auto block_size = static_cast<std::streamsize>(block.size());
    std::streamsize got;
    std::uint64_t total = 0;
    // A short block means the client's last answer ended the file: asking again would start
    // another exchange after the end.
    do {
        got = source.sgetn(block.data(), block_size);
        total += static_cast<std::uint64_t>(got);
        if (named != nullptr && total > named->size) {
            throw std::runtime_error("immagine diversa dal suo hash");
        }
        out.write(block.data(), static_cast<std::size_t>(got));
    } while (got == block_size);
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
      channel_(connection),
      in_(channel_, stream_name::in),
      out_(channel_, stream_name::out) {
    channel_.set_before_request([this] { out_.flush(); });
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
    // One version of each file serves a whole command: asking again on every page would cost a
    // round trip a page, and a file changed half-way would mix two versions in one job.
    auto known = in_use_.find(file);
    if (known == in_use_.end()) known = in_use_.emplace(file, fetch_bitmap(file)).first;
    return known->second.path().string();  // the native form; on Windows narrow text
}

bitmap_cache::handle remote_client::fetch_bitmap(const std::string& file) {
    bitmap_parms parms{file, ""};
    load_record(ask(channel_, protocol::bitmap_id, save_record(parms)), parms);
    parms.file = file;
    bitmap_cache& cache = services_.cache;
    const auto cancelled_check = [this] { return cancelled(); };
    if (channel_.terms().content_names) {
        // Named by its bytes: the entry is everyone's, once the cache has checked them.
        content_name name;
        if (!parse_content_name(parms.id, name)) no_bitmap();
        if (name.size > cache.max_file_bytes()) {
            throw std::runtime_error("file bitmap troppo grande");
        }
        return cache.resolve_content(
            name.sha256,
            [&](bitmap_cache::sink& out) {
                ask(channel_, protocol::bitmap_open, save_record(parms));
                fetch(channel_, out, &name);
            },
            cancelled_check);
    }
    // The identifier becomes the name of an entry: a line end inside it is refused.
    if (parms.id.find_first_of("\r\n") != std::string::npos) no_bitmap();
    // The identifier is the client's own word: its entries are kept apart from every other
    // address's, so no client can have another's print use its image.
    return cache.resolve(
        services_.peer, parms.id,
        [&](bitmap_cache::sink& out) {
            ask(channel_, protocol::bitmap_open, save_record(parms));
            fetch(channel_, out, nullptr);
        },
        cancelled_check);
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

const code_page* remote_client::document_page() {
    const int page = channel_.terms().code_page;
    return page != 0 ? find_code_page(std::to_string(page)) : nullptr;
}

void remote_client::begin_command(const link_terms& terms) {
    channel_.set_terms(terms);
    in_.restart();
    out_.restart();
    in_use_.clear();
}

void remote_client::prepare(const document_layout* layout) {
    if (!channel_.terms().streaming) return;
    if (layout == nullptr || layout->bitmaps.empty()) {
        channel_.prefetch(stream_name::in);
        return;
    }
    // The first chunk tells whether there is anything to print; then the backgrounds travel
    // while nothing else is in flight, and only then the rest of the document.
    channel_.set_read_window(stream_name::in, 1);
    if (!std::char_traits<char>::eq_int_type(in_.peek(), std::char_traits<char>::eof())) {
        for (const bitmap_type& b : layout->bitmaps) resolve_bitmap(b.file);
    }
    channel_.set_read_window(stream_name::in, 0);
    channel_.prefetch(stream_name::in);
}

void remote_client::finish_command() {
    out_.flush();
    if (in_.bad() || out_.bad()) throw stream_error();
    channel_.confirm_writes();
}

bool remote_client::end_command() {
    const bool open = channel_.settle();
    begin_command({});
    return open;
}

void remote_client::send_reason(const std::string& reason) noexcept {
    try {
        write_message(connection_, protocol::fail, reason);
        connection_.flush();
        socket_handle& socket = connection_.socket();
        socket.shutdown_send();
        const auto until = std::chrono::steady_clock::now() + reason_linger;
        char drop[4096];
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            if (!socket.wait_readable(left) || socket.receive(drop, sizeof drop) == 0) break;
        }
    } catch (...) {
        // The client has gone: the reason has nobody to reach.
    }
}

void serve_connection(sockstream& connection, factory& objects,
                      const connection_services& services) {
    remote_client remote(connection, services);
    std::unique_ptr<server> local = objects.create_local_server(remote);
    link_terms offered;  // the terms of the next command only
    int unknown_page = 0;
    std::string key, value;
    while (read_message(connection, key, value)) {
        if (key == protocol::offer) {
            offered = server_terms(value, unknown_page);
            write_message(connection, protocol::accept, accept_text(offered));
            connection.flush();
            continue;
        }
        const bool command =
            key == protocol::info || key == protocol::print_raw || key == protocol::print;
        const link_terms terms = command ? offered : link_terms{};
        const int refused_page = unknown_page;
        offered = {};
        unknown_page = 0;
        remote.begin_command(terms);
        try {
            if (key == protocol::info) {
                local->info();
            } else if (key == protocol::print_raw) {
                print_raw_parms parms;
                load_record(value, parms);
                check_copies(parms.copies, services);
                remote.prepare(nullptr);
                local->print_raw(parms.printer, parms.crlf, parms.copies);
            } else if (key == protocol::print) {
                print_parms parms;
                load_record(value, parms);
                // A "pdf:FILE" printer writes a file at a path of the sender's choosing with
                // this server's rights: only a command typed on this machine may do that.
                if (is_pdf_file_target(parms.printer)) {
                    throw std::runtime_error("stampa su file non ammessa da remoto");
                }
                check_copies(parms.copies, services);
                if (refused_page != 0) {
                    throw std::runtime_error("codepage " + std::to_string(refused_page) +
                                             " non supportata dal server di stampa");
                }
                remote.prepare(&parms.layout);
                local->print(parms.printer, parms.lines_per_page, parms.copies, parms.layout);
            }
            // A command whose document or output broke on the way has not completed: the
            // stream layer only marked the stream bad, so say so instead of replying "done".
            if (command) remote.finish_command();
        } catch (...) {
            if (terms.reasons) {
                std::ostringstream reason;
                write_current_error(reason);
                remote.send_reason(reason.str());
            }
            throw;
        }
        write_message(connection, command ? protocol::done : protocol::error, "");
        if (services.command_done) services.command_done();
        if (!remote.end_command()) break;
    }
    local.reset();
}

}  // namespace dolm

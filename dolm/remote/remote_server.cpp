#include "dolm/remote/remote_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "dolm/base/protocol.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/message.h"
#include "dolm/remote/remote_stream.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

namespace {

// The background files of one command as this client names them by content: a file is hashed
// once, and named again without reading it while its size and time stay the same.
class content_names {
  public:
    std::string name(const std::string& file) {
        const content_name stamp = file_stamp(file);
        auto known = names_.find(file);
        if (known == names_.end() || known->second.size != stamp.size ||
            known->second.time != stamp.time) {
            known = names_.insert_or_assign(file, name_file_content(file)).first;
        }
        return format_content_name(known->second);
    }
    // Raises when `file` is no longer what it was when it was named.
    void check_unchanged(const std::string& file) const {
        const auto known = names_.find(file);
        if (known == names_.end()) return;
        const content_name stamp = file_stamp(file);
        if (stamp.size != known->second.size || stamp.time != known->second.time) {
            throw std::runtime_error("file bitmap modificato durante la stampa");
        }
    }

  private:
    std::map<std::string, content_name> names_;
};

// The length of the UTF-8 sequence that starts `text`, when it is well formed; 0 otherwise.
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string bitmap_identifier(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path complete = fs::absolute(file).lexically_normal();
    const auto modified = std::chrono::floor<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(fs::last_write_time(complete)));
    const auto day = std::chrono::floor<std::chrono::days>(modified);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<std::chrono::seconds> time(modified - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return "<" + complete.string() + "><" + stamp + ">";
}

std::string printable_reason(std::string_view text) {
    constexpr std::size_t limit = 1000;
    std::string shown;
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        std::size_t used = 1;
        std::string_view piece = "?";
        if (lead >= 0x20 && lead < 0x7F) {
            piece = text.substr(0, 1);
        } else if (lead >= 0x80) {
            if (const std::size_t length = utf8_length(text)) {
                used = length;
                // U+0080..U+009F are the C1 controls: one mark for the character.
                const bool control = lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
                if (!control) piece = text.substr(0, length);
            }
        }
        if (shown.size() + piece.size() > limit) break;
        shown += piece;
        text.remove_prefix(used);
    }
    return shown;
}

remote_server::remote_server(client& local, sockstream& connection, remote_options options)
    : client_(local), connection_(&connection), options_(std::move(options)) {}

void remote_server::info() {
    run({protocol::info, "", uses::output, {}, 0});
}

void remote_server::print_raw(const std::string& printer, bool crlf, unsigned copies) {
    run({protocol::print_raw,
         save_record(print_raw_parms{printer, crlf, copies}),
         uses::input,
         {},
         0});
}

void remote_server::xml(unsigned) {
    throw std::runtime_error("not supported");
}

void remote_server::print(const std::string& printer, unsigned lines_per_page, unsigned copies,
                          const document_layout& layout) {
    command c{protocol::print,
              save_record(print_parms{printer, lines_per_page, copies, layout}),
              uses::input,
              {},
              options_.code_page};
    for (const bitmap_type& b : layout.bitmaps) c.bitmap_files.push_back(b.file);
    run(c);
}

void remote_server::run(const command& c) {
    if (!options_.offer) {
        write_message(*connection_, c.key, c.record);
        converse({}, c, nullptr);
        return;
    }
    // The offer and the command leave together: no round trip is spent on the offer.
    const link_terms offered = client_offer(c.code_page);
    write_message(*connection_, protocol::offer, offer_text(offered));
    write_message(*connection_, c.key, c.record);
    connection_->flush();
    std::pair<std::string, std::string> first;
    if (!read_message(*connection_, first.first, first.second)) {
        // Not even a refusal: a server that closes on what it does not know. It has run
        // nothing (a server answers the offer before it reads the command), so the command is
        // sent again, alone, on a new connection.
        if (!options_.reconnect) throw stream_error();
        connection_ = &options_.reconnect();
        write_message(*connection_, c.key, c.record);
        converse({}, c, nullptr);
    } else if (first.first == protocol::error) {
        converse({}, c, nullptr);  // a server of the 64-byte protocol
    } else if (first.first == protocol::accept) {
        converse(accepted_terms(first.second, offered), c, nullptr);
    } else {
        converse({}, c, &first);  // a server that let the offer pass unanswered
    }
}

void remote_server::converse(const link_terms& terms, const command& c,
                             const std::pair<std::string, std::string>* first) {
    sockstream& connection = *connection_;
    const std::vector<std::string>& bitmap_files = c.bitmap_files;
    // Only the stream the command uses is the server's to read or write: "info" reads no
    // document (standard input may hold anything), the printing commands write nothing.
    stream_table table;
    if (c.streams == uses::input) table[protocol::in] = {&client_.input(), nullptr, nullptr};
    if (c.streams == uses::output) table[protocol::out] = {nullptr, &client_.output(), nullptr};
    content_names names;
    bool sending = true;  // false once a send has failed: only the server's reason is awaited
    std::string key, value, answer_key, answer_value;
    if (first != nullptr) {
        key = first->first;
        value = first->second;
    }
    while (first != nullptr || read_message(connection, key, value)) {
        first = nullptr;
        if (key == protocol::done) return;
        // The print server refused the command itself; answering would only trade "error" lines.
        if (key == protocol::error) throw stream_error();
        if (terms.reasons && key == protocol::fail) {
            throw std::runtime_error(printable_reason(value));
        }
        if (!sending) continue;
        answer_key = protocol::ok;
        answer_value.clear();
        if (serve_stream_request(table, key, value, answer_key, answer_value, terms)) {
            // answered from the table
        } else if (key == protocol::bitmap_id || key == protocol::bitmap_open) {
            bitmap_parms parms;
            load_record(value, parms);
            const bool named = std::find(bitmap_files.begin(), bitmap_files.end(), parms.file) !=
                               bitmap_files.end();
            if (!named) {
                answer_key = protocol::error;
            } else if (key == protocol::bitmap_id) {
                parms.id =
                    terms.content_names ? names.name(parms.file) : bitmap_identifier(parms.file);
                answer_value = save_record(parms);
            } else {
                auto file = std::make_unique<std::ifstream>(parms.file, std::ios::binary);
                // A folder opens like a file here but reads as an empty one.
                std::error_code ignored;
                if (!file->is_open() || std::filesystem::is_directory(parms.file, ignored)) {
                    throw std::runtime_error("impossibile aprire file bitmap");
                }
                names.check_unchanged(parms.file);
                std::istream* opened = file.get();
                table[protocol::bitmap] = {opened, nullptr, std::move(file)};
            }
        } else {
            answer_key = protocol::error;
        }
        write_message(connection, answer_key, answer_value);
        if (connection.bad() && terms.reasons) {
            // The server stopped reading, most likely to close with a reason already on its way.
            connection.clear();
            sending = false;
        }
    }
    throw stream_error();
}

}  // namespace dolm

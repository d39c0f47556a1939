#include "dolm/remote/remote_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "dolm/base/protocol.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/message.h"
#include "dolm/remote/remote_stream.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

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

remote_server::remote_server(client& local, sockstream& connection)
    : client_(local), connection_(connection) {}

void remote_server::info() {
    write_message(connection_, protocol::info, "");
    run_conversation(uses::output, {});
}

void remote_server::print_raw(const std::string& printer, bool crlf, unsigned copies) {
    write_message(connection_, protocol::print_raw,
                  save_record(print_raw_parms{printer, crlf, copies}));
    run_conversation(uses::input, {});
}

void remote_server::xml(unsigned) {
    throw std::runtime_error("not supported");
}

void remote_server::print(const std::string& printer, unsigned lines_per_page, unsigned copies,
                          const document_layout& layout) {
    write_message(connection_, protocol::print,
                  save_record(print_parms{printer, lines_per_page, copies, layout}));
    std::vector<std::string> files;
    for (const bitmap_type& b : layout.bitmaps) files.push_back(b.file);
    run_conversation(uses::input, files);
}

void remote_server::run_conversation(uses streams, const std::vector<std::string>& bitmap_files) {
    // Only the stream the command uses is the server's to read or write: "info" reads no
    // document (standard input may hold anything), the printing commands write nothing.
    stream_table table;
    if (streams == uses::input) table[protocol::in] = {&client_.input(), nullptr, nullptr};
    if (streams == uses::output) table[protocol::out] = {nullptr, &client_.output(), nullptr};
    std::string key, value, answer_key, answer_value;
    while (read_message(connection_, key, value)) {
        if (key == protocol::done) return;
        // The print server refused the command itself; answering would only trade "error" lines.
        if (key == protocol::error) throw stream_error();
        answer_key = protocol::ok;
        answer_value.clear();
        if (serve_stream_request(table, key, value, answer_key, answer_value)) {
            // answered from the table
        } else if (key == protocol::bitmap_id || key == protocol::bitmap_open) {
            bitmap_parms parms;
            load_record(value, parms);
            const bool named = std::find(bitmap_files.begin(), bitmap_files.end(), parms.file) !=
                               bitmap_files.end();
            if (!named) {
                answer_key = protocol::error;
            } else if (key == protocol::bitmap_id) {
                parms.id = bitmap_identifier(parms.file);
                answer_value = save_record(parms);
            } else {
                auto file = std::make_unique<std::ifstream>(parms.file, std::ios::binary);
                // A folder opens like a file here but reads as an empty one.
                std::error_code ignored;
                if (!file->is_open() || std::filesystem::is_directory(parms.file, ignored)) {
                    throw std::runtime_error("impossibile aprire file bitmap");
                }
                std::istream* opened = file.get();
                table[protocol::bitmap] = {opened, nullptr, std::move(file)};
            }
        } else {
            answer_key = protocol::error;
        }
        write_message(connection_, answer_key, answer_value);
    }
    throw stream_error();
}

}  // namespace dolm

/*
 * Turns link terms into the words of an offer or accept line and back, and names image files by
 * digest, size and time. The client writes its offer with offer_text, the server cuts it down in
 * server_terms and answers through accept_text, and the client checks that answer against its own
 * offer in accepted_terms. Both readers share one splitter but differ in strictness: the server
 * passes over words it cannot use, the client raises stream_error. For images, file_stamp supplies
 * size and time and name_file_content adds the digest. No state is kept between calls, so the
 * caller carries the terms.
 */
#include "dolm/remote/negotiation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "dolm/base/code_page.h"
#include "dolm/base/sha256.h"
#include "dolm/remote/message.h"

namespace dolm {

namespace {

struct word {
    // A view into the text given to words_of, so that text must outlive the word.
    std::string_view name;
    std::optional<std::uint64_t> number;  // set for "name=N" with N decimal
    bool malformed = false;               // "name=" followed by anything but a decimal
};

// Decimal digits only, at most 18 of them (no overflow); nothing otherwise.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // The largest text let through, eighteen nines, is below 10^18 and so fits 64 bits. Leading
    // zeros count towards the 18.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Splits at spaces: "stream=4096 reasons" gives stream with number 4096, then reasons with no
// number.
std::vector<word> words_of(std::string_view text) {
    std::vector<word> words;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view token = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // Leading, trailing or doubled spaces give empty tokens, which are no words.
        if (token.empty()) continue;
        word w;
        const std::size_t equals = token.find('=');
        w.name = token.substr(0, equals);
        if (equals != std::string_view::npos) {
            w.number = decimal(token.substr(equals + 1));
            // Keeps "reasons=x" apart from plain "reasons": both lack a number, but only the first
            // is malformed.
            w.malformed = !w.number;
        }
        words.push_back(w);
    }
    return words;
}

void add_word(std::string& text, const char* name) {
    if (!text.empty()) text += ' ';
    text += name;
}

void add_word(std::string& text, const char* name, std::uint64_t value) {
    add_word(text, name);
    text += '=';
    text += std::to_string(value);
}

std::string terms_text(const link_terms& t) {
    std::string text;
    // The window is written only together with the stream word, because accepted_terms refuses a
    // window without streaming. Default terms give an empty text.
    if (t.streaming) {
        add_word(text, protocol::cap_stream, t.chunk);
        add_word(text, protocol::cap_window, t.window);
    }
    if (t.reasons) add_word(text, protocol::cap_reasons);
    if (t.content_names) add_word(text, protocol::cap_content);
    if (t.code_page != 0)
        add_word(text, protocol::cap_code_page, static_cast<unsigned>(t.code_page));
    return text;
}

// True for an empty text too, so parse_content_name checks the length first.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

link_terms client_offer(int code_page) {
    link_terms t;
    t.streaming = true;
    t.chunk = protocol::max_stream_chunk;
    t.window = protocol::max_window;
    t.reasons = true;
    t.content_names = true;
    t.code_page = code_page;
    return t;
}

std::string offer_text(const link_terms& offered) {
    return terms_text(offered);
}

// Starts from the default terms and raises only what the answer names, so an empty answer means
// the 64-byte protocol. A repeated word overwrites the earlier one.
link_terms accepted_terms(std::string_view answer, const link_terms& offered) {
    link_terms t;
    bool window_given = false;
    for (const word& w : words_of(answer)) {
        if (w.malformed) throw stream_error();
        // The range is checked on the 64-bit number before it is narrowed to the field's type.
        if (w.name == protocol::cap_stream && w.number && offered.streaming &&
            *w.number >= protocol::chunk_size && *w.number <= offered.chunk) {
            t.streaming = true;
            t.chunk = static_cast<std::size_t>(*w.number);
        } else if (w.name == protocol::cap_window && w.number && offered.streaming &&
                   *w.number >= 1 && *w.number <= offered.window) {
            t.window = static_cast<unsigned>(*w.number);
            window_given = true;
        } else if (w.name == protocol::cap_reasons && !w.number && offered.reasons) {
            t.reasons = true;
        } else if (w.name == protocol::cap_content && !w.number && offered.content_names) {
            t.content_names = true;
        } else if (w.name == protocol::cap_code_page && w.number && offered.code_page != 0 &&
                   *w.number == static_cast<std::uint64_t>(offered.code_page)) {
            t.code_page = offered.code_page;
        } else {
            throw stream_error();  // nothing this client offered
        }
    }
    // Checked after the loop because the words may come in any order: "window" may precede
    // "stream".
    if (window_given && !t.streaming) throw stream_error();
    return t;
}

link_terms server_terms(std::string_view offer, int& unknown_code_page) {
    link_terms t;
    unknown_code_page = 0;
    // Held in 64 bits until the loop ends: its limit depends on the chunk, whose word may come
    // later.
    std::uint64_t window = 1;
    for (const word& w : words_of(offer)) {
        if (w.malformed) continue;
        // A chunk below the minimum leaves streaming as it was instead of being raised to the
        // minimum, since the client could not take more than it offered.
        if (w.name == protocol::cap_stream && w.number && *w.number >= protocol::chunk_size) {
            t.streaming = true;
            t.chunk = static_cast<std::size_t>(
                std::min<std::uint64_t>(*w.number, protocol::max_stream_chunk));
        } else if (w.name == protocol::cap_window && w.number && *w.number >= 1) {
            window = *w.number;
        } else if (w.name == protocol::cap_reasons && !w.number) {
            t.reasons = true;
        } else if (w.name == protocol::cap_content && !w.number) {
            t.content_names = true;
        } else if (w.name == protocol::cap_code_page && w.number) {
            // Writing the number out again drops leading zeros, so "0850" is looked up as "850".
            const std::string number = std::to_string(*w.number);
            if (const code_page* page = find_code_page(number)) {
                t.code_page = page->number;
                // The last code page word decides: a known page clears an earlier unknown one, and
                // an unknown one clears an earlier known page.
                unknown_code_page = 0;
            } else {
                t.code_page = 0;
                // Capped so that a number of up to 18 digits fits an int; the value only has to be
                // nonzero and printable in the refusal.
                unknown_code_page = *w.number > 999999 ? 999999 : static_cast<int>(*w.number);
            }
        }
    }
    if (t.streaming) {
        // The chunk is at least chunk_size here, so the division is defined. A chunk over half of
        // max_window_bytes gives a quotient of at most 1, and the lower bound of 1 below keeps one
        // request possible. Without streaming the window stays 1, whatever the client asked.
        const std::uint64_t by_bytes = protocol::max_window_bytes / t.chunk;
        t.window = static_cast<unsigned>(std::min<std::uint64_t>(
            {window, protocol::max_window, std::max<std::uint64_t>(by_bytes, 1)}));
    }
    return t;
}

std::string accept_text(const link_terms& accepted) {
    return terms_text(accepted);
}

std::string format_content_name(const content_name& name) {
    return "sha256:" + name.sha256 + ":" + std::to_string(name.size) + ":" + name.time;
}

bool parse_content_name(std::string_view text, content_name& name) {
    constexpr std::string_view prefix = "sha256:";
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return false;
    const std::string_view digest = text.substr(0, first);
    text.remove_prefix(first + 1);
    const std::size_t second = text.find(':');
    if (second == std::string_view::npos) return false;
    const auto size = decimal(text.substr(0, second));
    const std::string_view time = text.substr(second + 1);
    const bool hex = is_sha256_hex(std::string(digest));
    // 14 digits, a point and 9 digits make 24 characters, as in "20240131120000.000000005". Only
    // the shape is checked, not whether the date exists.
    const bool stamp = time.size() == 24 && time[14] == '.' && all_digits(time.substr(0, 14)) &&
                       all_digits(time.substr(15));
    // Nothing is stored before every part has passed, so a refused text leaves `name` unchanged.
    if (!hex || !size || !stamp) return false;
    name.sha256 = std::string(digest);
    name.size = *size;
    name.time = std::string(time);
    return true;
}

// Leaves the time out, so equal bytes with different modification times share one key.
std::string content_key(const content_name& name) {
    return "sha256:" + name.sha256 + ":" + std::to_string(name.size);
}

content_name file_stamp(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    using namespace std::chrono;
    // A folder has a time but no bytes: it cannot stand for an image.
    if (fs::is_directory(file)) throw std::runtime_error("impossibile aprire file bitmap");
    content_name stamp;
    stamp.size = static_cast<std::uint64_t>(fs::file_size(file));
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is split into a date.
    const auto modified = floor<nanoseconds>(file_clock::to_sys(fs::last_write_time(file)));
    // Rounds down, not towards zero: one second before 1970 becomes the previous day at 23:59:59,
    // never a negative time of day.
    const auto day = floor<days>(modified);
    const year_month_day date(day);
    const hh_mm_ss<nanoseconds> time(modified - day);
    char text[40];
    // Zero padding keeps the fixed width parse_content_name requires: 5 nanoseconds print as
    // "000000005".
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02d.%09lld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    stamp.time = text;
    return stamp;
}

content_name name_file_content(const std::filesystem::path& file) {
    // Stamped before the reading, so a write that comes later can show as a different time when
    // the caller stamps the file again.
    content_name name = file_stamp(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("impossibile aprire file bitmap");
    sha256 digest;
    std::vector<char> block(64 * 1024);
    std::uint64_t total = 0;
    // The last block usually comes up short, which fails the read but leaves its bytes in gcount.
    // A file of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        digest.update(block.data(), static_cast<std::size_t>(in.gcount()));
        total += static_cast<std::uint64_t>(in.gcount());
    }
    // A total unlike the stamped size means the file grew or shrank meanwhile; digest and size
    // would then name different bytes.
    if (in.bad() || total != name.size) throw std::runtime_error("impossibile aprire file bitmap");
    name.sha256 = digest.finish_hex();
    return name;
}

}  // namespace dolm

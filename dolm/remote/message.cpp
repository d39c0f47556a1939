/*
 * Writes and reads messages of one line each, a key and a value parted by a colon. Line feeds,
 * carriage returns and backslashes in the value are escaped on writing, so a raw line feed always
 * ends a message; reading collects a line, splits it and undoes the escapes.
 */
#include "dolm/remote/message.h"

#include <algorithm>
#include <cerrno>
#include <istream>
#include <ostream>

#include "dolm/platform/errors.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

namespace {

// Appends `value` escaped: runs without a byte to escape go in one piece.
void append_escaped(std::string& out, std::string_view value) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t special = value.find_first_of("\n\r\\", start);
        // Without a special byte the count is huge, and substr cuts it to the rest of the value.
        out.append(value.substr(start, special - start));
        if (special == std::string_view::npos) return;
        const char c = value[special];
        out += '\\';
        out += c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        start = special + 1;
    }
}

}  // namespace

std::string escape_value(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size() + value.size() / 16);
    append_escaped(escaped, value);
    return escaped;
}

// Accepts just the three escapes that append_escaped produces; another letter, or a backslash at
// the very end, raises stream_error.
std::string unescape_value(std::string_view escaped) {
    std::string value;
    value.reserve(escaped.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t backslash = escaped.find('\\', start);
        value.append(escaped.substr(start, backslash - start));
        if (backslash == std::string_view::npos) return value;
        if (backslash + 1 == escaped.size()) throw stream_error();
        switch (escaped[backslash + 1]) {
            case '\\':
                value += '\\';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            default:
                throw stream_error();
        }
        // May equal the size after a final escape; the next round then appends nothing and
        // returns.
        start = backslash + 2;
    }
}

// The key goes out unescaped, so it must hold no colon or line feed. The line is built whole and
// handed over in one write.
void write_message(std::ostream& out, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + value.size() + value.size() / 16 + 2);
    line.append(key);
    line += ':';
    append_escaped(line, value);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Returns false at the end of input or on a lost connection. An overlong or malformed line raises
// stream_error, and a socket timeout is passed on. max_line does not count the line feed.
bool read_message(std::istream& in, std::string& key, std::string& value, std::size_t max_line) {
    std::string line;
    // The sentry sends the tied stream's pending output first, as every formatted read does.
    const std::istream::sentry ready(in, true);
    std::streambuf* buffer = in.rdbuf();
    if (!ready || buffer == nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    auto* const socket = dynamic_cast<sockstreambuf*>(buffer);
    bool complete = true;  // false: nothing could be read
    try {
        for (;;) {
            if (socket != nullptr) {
                // From the socket's receive area a piece at a time, not a byte at a time.
                if (socket->take_line_part(line)) break;
                if (line.size() > max_line) throw stream_error();
            }
            // On a socket, sgetc refills the receive area without consuming, so the byte is left
            // for take_line_part; other buffers are read byte by byte.
            const auto c = socket != nullptr ? buffer->sgetc() : buffer->sbumpc();
            if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
                // A last line without line feed still counts.
                complete = !line.empty();
                in.setstate(complete ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
                break;
            }
            if (socket != nullptr) continue;
            const char byte = std::char_traits<char>::to_char_type(c);
            if (byte == '\n') break;
            // With max_line 4, four bytes and a line feed pass, and a fifth byte raises.
            if (line.size() == max_line) throw stream_error();
            line += byte;
        }
        // Catches a socket line whose last part brought both the excess and the line end.
        if (line.size() > max_line) throw stream_error();
    } catch (const stream_error&) {
        in.setstate(std::ios::badbit);
        throw;
    } catch (const socket_error& error) {
        in.setstate(std::ios::badbit);
        if (error.code() == ETIMEDOUT) throw;
        return false;
    } catch (...) {
        in.setstate(std::ios::badbit);
        return false;
    }
    if (!complete) return false;
    // Splits at the first colon, so "a:b:c" gives key "a" and value "b:c".
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw stream_error();
    key.assign(line, 0, colon);
    // A bad escape raises here with `key` already replaced and `value` untouched.
    value = unescape_value(std::string_view(line).substr(colon + 1));
    return true;
}

}  // namespace dolm

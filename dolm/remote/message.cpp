#include "dolm/remote/message.h"

#include <algorithm>
#include <cerrno>
#include <istream>
#include <ostream>

#include "dolm/platform/errors.h"

namespace dolm {

std::string escape_value(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string unescape_value(std::string_view escaped) {
    std::string value;
    value.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            value += escaped[i];
            continue;
        }
        if (++i == escaped.size()) throw stream_error();
        switch (escaped[i]) {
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
    }
    return value;
}

void write_message(std::ostream& out, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + value.size() + 2);
    line.append(key);
    line += ':';
    line += escape_value(value);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

bool read_message(std::istream& in, std::string& key, std::string& value, std::size_t max_line) {
    std::string line;
    // The sentry sends the tied stream's pending output first, as every formatted read does.
    const std::istream::sentry ready(in, true);
    std::streambuf* buffer = in.rdbuf();
    if (!ready || buffer == nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    try {
        for (;;) {
            const auto c = buffer->sbumpc();
            if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
                if (line.empty()) {
                    in.setstate(std::ios::eofbit | std::ios::failbit);
                    return false;
                }
                in.setstate(std::ios::eofbit);  // a last line without line feed still counts
                break;
            }
            const char byte = std::char_traits<char>::to_char_type(c);
            if (byte == '\n') break;
            if (line.size() == max_line) throw stream_error();
            line += byte;
        }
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
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw stream_error();
    key.assign(line, 0, colon);
    value = unescape_value(std::string_view(line).substr(colon + 1));
    return true;
}

}  // namespace dolm

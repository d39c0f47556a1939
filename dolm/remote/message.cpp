#include "dolm/remote/message.h"

#include <istream>
#include <ostream>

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

bool read_message(std::istream& in, std::string& key, std::string& value) {
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) throw stream_error();
    key.assign(line, 0, colon);
    value = unescape_value(std::string_view(line).substr(colon + 1));
    return true;
}

}  // namespace dolm

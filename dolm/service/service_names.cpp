#include "dolm/service/service_names.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

bool usable_in_name(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string service_name(const std::string& host, const std::string& port) {
    if (!usable_in_name(host) || !usable_in_name(port)) {
        throw std::runtime_error("nome di servizio non valido");
    }
    return "dolm-" + host + "-" + port;
}

std::string display_name(const std::string& host, const std::string& port) {
    return "Servizio DOLM su " + host + ":" + port;
}

std::filesystem::path service_directory() {
    const char* folder = std::getenv("DOLM_SERVICE_DIR");
    if (folder != nullptr && *folder != '\0') return folder;
    return program_path().parent_path();
}

std::string fill_template(std::string_view text,
                          const std::vector<std::pair<std::string, std::string>>& values) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("{{", at);
        const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open);
        if (close == std::string_view::npos) break;
        result.append(text.substr(at, open - at));
        const std::string_view key = text.substr(open + 2, close - open - 2);
        bool known = false;
        for (const auto& [name, value] : values) {
            if (name == key) {
                result += value;
                known = true;
                break;
            }
        }
        if (!known) result.append(text.substr(open, close + 2 - open));
        at = close + 2;
    }
    result.append(text.substr(std::min(at, text.size())));
    return result;
}

bool plain_word(const std::string& word) {
    if (word.empty()) return false;
    for (const char c : word) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    return true;
}

std::string systemd_word(const std::string& word) {
    static const char hex[] = "0123456789abcdef";
    std::string result = "\"";
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            // A raw line end would end the setting: written as an escape that systemd reads back.
            result += "\\x";
            result += hex[u >> 4];
            result += hex[u & 0xf];
            continue;
        }
        if (c == '\\' || c == '"') result += '\\';
        if (c == '%' || c == '$') result += c;
        result += c;
    }
    return result + '"';
}

std::string systemd_value(const std::string& value) {
    std::string result;
    for (const char c : value) {
        if (c == '%') result += '%';
        result += c;
    }
    return result;
}

std::vector<std::string> split_systemd_command(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) return words;
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            const char c = line[at++];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && at + 2 < line.size() && line[at] == 'x' &&
                       std::isxdigit(static_cast<unsigned char>(line[at + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(line[at + 2]))) {
                word +=
                    static_cast<char>(std::stoi(std::string(line.substr(at + 1, 2)), nullptr, 16));
                at += 3;
            } else if (c == '\\' && at < line.size()) {
                word += line[at++];
            } else if ((c == '%' || c == '$') && at < line.size() && line[at] == c) {
                word += c;
                ++at;
            } else {
                word += c;
            }
        }
        if (quoted) throw std::runtime_error("riga di comando non valida");
        words.push_back(std::move(word));
    }
}

std::string desktop_exec_word(const std::string& word) {
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The entry format reads a value's own escapes ("\\\\" for a backslash, "\\n" for a line
    // end) before the quoting.
    std::string value;
    for (const char c : quoted) {
        if (c == '\n') {
            value += "\\n";
        } else if (c == '\r') {
            value += "\\r";
        } else if (c == '\t') {
            value += "\\t";
        } else {
            if (c == '\\') value += '\\';
            value += c;
        }
    }
    return value;
}

}  // namespace dolm

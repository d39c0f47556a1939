/*
 * Derives a server's names and folders from its endpoint, the settings and the program's location,
 * and quotes text for the files that launch it. service_places_here gathers the inputs,
 * choose_service_places decides from them without touching the file system, and
 * server_cache_folder turns an empty choice into an error. Each quoting function follows one
 * grammar, so they are not interchangeable. fill_template inserts values as they are, so callers
 * escape them first.
 */
#include "dolm/service/service_names.h"

#include <cctype>
#include <stdexcept>

#include "dolm/platform/settings.h"
#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

bool usable_in_name(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast keeps UTF-8 names usable.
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

// The order is the precedence: the override folder wins even inside a build tree, and a build tree
// wins even for the system service. Only the last two results are marked installed.
service_places choose_service_places(const place_inputs& inputs) {
    if (!inputs.override_folder.empty()) {
        return {inputs.override_folder, inputs.override_folder, false};
    }
    const std::filesystem::path folder = inputs.program.parent_path();
    if (inside_build_tree(inputs.program, inputs.build_tree)) return {folder, folder, false};
    if (inputs.system_service) return {system_log_folder, system_cache_folder, true};
    // An empty cache home must stay empty: appending to it would give the relative path "dolm",
    // and server_cache_folder could not detect the missing setting.
    const std::filesystem::path own =
        inputs.user_cache_home.empty() ? std::filesystem::path() : inputs.user_cache_home / "dolm";
    return {own, own, true};
}

namespace {

std::filesystem::path this_build_tree() {
    std::error_code error;
    std::filesystem::path tree = std::filesystem::weakly_canonical(DOLM_BUILD_TREE, error);
    return error ? std::filesystem::path(DOLM_BUILD_TREE) : tree;
}

}  // namespace

bool inside_build_tree(const std::filesystem::path& program,
                       const std::filesystem::path& build_tree) {
    // A path inside the build tree starts with all of the tree's components.
    const std::filesystem::path tree = build_tree.lexically_normal();
    // For the tree /b, the program /b/bin/dolm gives "bin" and /b/dolm gives ".", both inside;
    // /b2/dolm gives "../b2", outside. Comparing components rather than text keeps /b2 from
    // matching /b. The result is empty when only one of the paths is absolute.
    const std::filesystem::path relative =
        program.parent_path().lexically_normal().lexically_relative(tree);
    return !build_tree.empty() && !relative.empty() &&
           *relative.begin() != std::filesystem::path("..");
}

std::optional<std::filesystem::path> server_settings_file(const settings& s) {
    if (!s.config.empty()) return std::filesystem::path(s.config);
    if (inside_build_tree(program_path(), this_build_tree())) return std::nullopt;
    return std::filesystem::path(system_settings_file);
}

service_places service_places_here(const settings& s, bool system_service) {
    place_inputs inputs;
    inputs.system_service = system_service;
    inputs.program = program_path();
    inputs.build_tree = this_build_tree();
    inputs.override_folder = s.service_dir;
    if (service_files_beside_program()) {
        // A Windows server keeps its log and cache beside the program (or in DOLM_SERVICE_DIR).
        if (inputs.override_folder.empty()) {
            // Filling the override makes choose_service_places return at its first test, so the
            // build tree and the kind of service no longer matter.
            inputs.override_folder = inputs.program.parent_path().string();
        }
        return choose_service_places(inputs);
    }
    // Relative settings are ignored, as the base directory rules say.
    if (s.xdg_cache_home.starts_with('/')) {
        inputs.user_cache_home = s.xdg_cache_home;
    } else if (s.home.starts_with('/')) {
        inputs.user_cache_home = std::filesystem::path(s.home) / ".cache";
    }
    return choose_service_places(inputs);
}

std::filesystem::path server_cache_folder(const settings& s, bool system_service) {
    const service_places places = service_places_here(s, system_service);
    if (places.cache_folder.empty()) {
        throw std::runtime_error(
            "nessuna cartella per la cache del server: impostare HOME o XDG_CACHE_HOME");
    }
    // Only the per-user folder is created here; override, build tree and system folders are left
    // as they are.
    if (places.installed && !system_service) {
        // A user's own cache folder may not exist yet; the cache reports what still fails.
        std::error_code ignored;
        std::filesystem::create_directories(places.cache_folder, ignored);
    }
    return places.cache_folder;
}

// Works in one pass: inserted values are not scanned again, so a "{{" inside a value stays text.
// With k = X, "a{{k}}b" has open 1 and close 4, the key is the 1 character at 3, and scanning
// resumes at 6, giving "aXb". If a key is listed twice, the first value wins.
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
        // An unknown key is copied with its braces.
        if (!known) result.append(text.substr(open, close + 2 - open));
        at = close + 2;
    }
    // Copies what follows the last placeholder, including a "{{" that has no closing braces.
    result.append(text.substr(std::min(at, text.size())));
    return result;
}

bool plain_word(const std::string& word) {
    // An empty word would vanish from a command line unless quoted.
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
        // Adds the first of the two characters, so a%b is written as a%%b.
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

// Reverses systemd_word. Quotes only switch blank-splitting off and on, so they may open in
// mid-word, and "" yields an empty word. Trailing blanks add no word.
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
                // This case must come before the plain backslash one, which would turn \x0a into
                // x0a. A literal \x41 is written by systemd_word as \\x41; there the character
                // after the first backslash is not x, so the next case reads the pair as one
                // backslash. The digit checks keep std::stoi from raising.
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
        // An open quote makes the blanks after it part of the word, so the loop gets here only at
        // the end of the line.
        if (quoted) throw std::runtime_error("riga di comando non valida");
        words.push_back(std::move(word));
    }
}

// Two passes, because the second must also escape the backslashes added by the first: a$b becomes
// "a\$b" and then "a\\$b", and a single backslash ends up as four.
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

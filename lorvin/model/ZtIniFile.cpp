/*
 * Looks up one value by scanning the file's text from the top on every call, with nothing cached
 * between calls. The head of the file is read into memory, then walked line by line as views into
 * that buffer; the default stands until a matching key replaces it. The result is copied out at
 * the end, after the NUL and size cuts, which apply to the default as well.
 */
#include "lorvin/model/ZtIniFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// Dropping CR as a blank lets files with CR LF line ends read the same as those with LF.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// At most ZtIniMaxBytes of a regular file; empty for anything else.
std::string read_head(const std::string& path) {
    std::error_code ec;
    // Tested before opening, since opening a named pipe could block.
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return {};
    const auto size = std::filesystem::file_size(path, ec);
    std::string bytes(ec ? 0 : std::min<std::uintmax_t>(size, ZtIniMaxBytes), '\0');
    // Shrinks the buffer to what was really read, in case the file became shorter after its size
    // was taken.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    return bytes;
}

}  // namespace

std::string ZtReadProfileString(const std::string& path, std::string_view section,
                                std::string_view key, std::string_view def, std::size_t size) {
    const std::string bytes = read_head(path);
    std::string_view text(bytes);
    // A UTF-8 byte order mark would otherwise hide the "[" of a section on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::string_view found = def;
    bool in_section = false;
    bool seen_section = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (seen_section) break;  // only the first matching section counts
            std::size_t close = line.find(']');
            // For "[ab]" the bracket is at 3, so two characters are taken; without a closing
            // bracket the rest of the line is the name.
            std::string_view name =
                trim(line.substr(1, close == line.npos ? line.npos : close - 1));
            in_section = same_name(name, section);
            seen_section = in_section;
            continue;
        }
        if (!in_section) continue;
        std::size_t eq = line.find('=');
        if (eq == line.npos || !same_name(trim(line.substr(0, eq)), key)) continue;
        std::string_view value = trim(line.substr(eq + 1));
        // The length test keeps a lone quote as it is. Blanks inside the quotes survive, because
        // trimming came before.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        found = value;
        break;
    }
    found = found.substr(0, found.find('\0'));
    // A size of 1 leaves room for no characters and gives an empty string.
    return std::string(found.substr(0, size - 1));
}

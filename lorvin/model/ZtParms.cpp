/*
 * Parses option texts into a list of named options that keeps their order. parse and
 * parseArguments wrap their input in TextTokens or ListTokens, and parseTokens applies one grammar
 * to either. A "-tag" goes to expandTag, which reads a text from the INI file and runs parseTokens
 * on it for the same set, so expansions nest. Options end in set, where m_index finds the place in
 * m_options: a repeated name takes the newer value but keeps its first position.
 */
#include "lorvin/model/ZtParms.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "lorvin/model/ZtIniFile.h"

namespace {

constexpr int max_tag_depth = 20;
constexpr std::size_t ini_buffer_size = 1024;
constexpr const char* default_dump_file = "ZtParms.debug";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A lone "-" counts as a name, while an empty token, as from a pair of quotes, can be a value.
bool is_option(const std::string& token) {
    return !token.empty() && token.front() == '-';
}

// Takes tokens one by one from an option text.
class TextTokens {
  public:
    explicit TextTokens(std::string_view text) : m_rest(text) {}

    // In a text a value never starts with "-".
    static bool takesAnyValue(const std::string&) { return false; }

    std::optional<std::string> next() {
        while (!m_rest.empty() && is_space(m_rest.front())) m_rest.remove_prefix(1);
        if (m_rest.empty()) return std::nullopt;
        // Quotes count only at a token's start: ab"c d" gives the tokens ab"c and d".
        if (m_rest.front() == '"') {
            std::size_t close = m_rest.find('"', 1);
            if (close == std::string_view::npos) {
                throw ZtParmsError("Valore tra doppi apici <" + std::string(m_rest) +
                                   "> non terminato");
            }
            // The quotes are gone from the token, so a quoted "-x" is still taken as a name.
            std::string token(m_rest.substr(1, close - 1));
            m_rest.remove_prefix(close + 1);
            return token;
        }
        std::size_t end = std::find_if(m_rest.begin(), m_rest.end(), is_space) - m_rest.begin();
        std::string token(m_rest.substr(0, end));
        m_rest.remove_prefix(end);
        return token;
    }

  private:
    std::string_view m_rest;
};

// Takes the arguments of a list one by one, each a token as it stands.
class ListTokens {
  public:
    explicit ListTokens(const std::vector<std::string>& arguments) : m_arguments(arguments) {}

    // The argument after "-f" is a file name whatever its bytes.
    static bool takesAnyValue(const std::string& name) { return name == "-f"; }

    std::optional<std::string> next() {
        if (m_next == m_arguments.size()) return std::nullopt;
        return m_arguments[m_next++];
    }

  private:
    const std::vector<std::string>& m_arguments;
    std::size_t m_next = 0;
};

// Restores a depth counter when an expansion ends, also by an exception.
class DepthGuard {
  public:
    explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~DepthGuard() { --m_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

  private:
    int& m_depth;
};

}  // namespace

ZtParmsError::ZtParmsError(std::string_view text) noexcept {
    // Cutting to the fixed array needs no allocation, so building the error cannot itself throw.
    std::size_t n = std::min(text.size(), sizeof m_text - 1);
    std::memcpy(m_text, text.data(), n);
    m_text[n] = '\0';
}

int ZtDecimal(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stopping at 2147483648, one past INT_MAX, keeps v * 10 from overflowing however many
        // digits follow, and lets a minus sign reach INT_MIN. Without the sign the clamp brings it
        // to 2147483647.
        v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL + INT_MAX);
    }
    if (negative) v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

ZtParms::ZtParms() = default;

ZtParms::ZtParms(std::string section, std::string iniPath)
    : m_section(std::move(section)), m_iniPath(std::move(iniPath)) {}

ZtParms::ZtParms(const ZtParms& other)
    : m_section(other.m_section),
      m_options(other.m_options),
      m_index(other.m_index),
      m_iniPath(other.m_iniPath) {}

ZtParms& ZtParms::operator=(const ZtParms& other) {
    if (this != &other) {
        m_section = other.m_section;
        m_depth = 0;
        m_options = other.m_options;
        m_index = other.m_index;
        m_iniPath = other.m_iniPath;
    }
    return *this;
}

ZtParms::~ZtParms() = default;

void ZtParms::parse(std::string_view text, ZtParmsOrigin origin) {
    TextTokens tokens(text.substr(0, text.find('\0')));
    parseTokens(tokens, origin);
}

void ZtParms::parseArguments(const std::vector<std::string>& arguments, ZtParmsOrigin origin) {
    ListTokens tokens(arguments);
    parseTokens(tokens, origin);
}

template <typename Tokens>
void ZtParms::parseTokens(Tokens& tokens, ZtParmsOrigin origin) {
    std::optional<std::string> token = tokens.next();
    // At each pass token holds the next one not yet used; the loop leaves it set only when a value
    // stands where a name is due, as the 2 in "-a 1 2".
    while (token && is_option(*token)) {
        if (*token == "-tag") {
            std::optional<std::string> name = tokens.next();
            if (!name || is_option(*name)) throw ZtParmsError("Specifica -tag errata");
            expandTag(*name, origin);
            token = tokens.next();
        } else {
            // The name is first set without a value, so "-a 1 -a" ends with -a present but
            // valueless.
            std::string name = std::move(*token);
            set(name, std::nullopt);
            token = tokens.next();
            if (token && (!is_option(*token) || Tokens::takesAnyValue(name))) {
                set(name, std::move(*token));
                token = tokens.next();
            }
        }
    }
    if (token) throw ZtParmsError("Parametro <" + *token + "> errato");
    // Only the user's own command line may choose a file to write: a name from a hand-over or
    // the open dialog, or a document source, must not overwrite anything.
    if (origin == ZtParmsOrigin::commandLine && has("-dump")) {
        // Nested expansions end here too, so the listing may be written more than once; the
        // outermost call comes last, with the full set. The default keeps the dereferenced
        // optional from being empty.
        dump(*value("-dump", default_dump_file));
    }
}

void ZtParms::expandTag(const std::string& name, ZtParmsOrigin origin) {
    if (!m_section) return;
    DepthGuard guard(m_depth);
    // A tag that names itself ends here: 20 nested expansions pass and the 21st throws, with the
    // guard counting back down.
    if (m_depth > max_tag_depth) {
        throw ZtParmsError(std::to_string(m_depth) + " ricorsioni in -tag " + name);
    }
    std::string text = ZtReadProfileString(m_iniPath, *m_section, name, "", ini_buffer_size);
    if (text.empty()) {
        throw ZtParmsError("[" + *m_section + "] " + name + "=... non trovato in " + m_iniPath);
    }
    // The tokens view text, which has to outlive the parse.
    TextTokens tokens(text);
    parseTokens(tokens, origin);
}

void ZtParms::set(std::string_view name, std::optional<std::string> value) {
    auto found = m_index.find(std::string(name));
    if (found != m_index.end()) {
        m_options[found->second].value = std::move(value);
        return;
    }
    // The size before push_back is the new option's position; options are not removed, so
    // positions stay right.
    m_index.emplace(std::string(name), m_options.size());
    m_options.push_back(Option{std::string(name), std::move(value)});
}

bool ZtParms::has(std::string_view name) const {
    return m_index.count(std::string(name)) != 0;
}

std::optional<std::string> ZtParms::value(std::string_view name,
                                          std::optional<std::string> def) const {
    auto found = m_index.find(std::string(name));
    if (found == m_index.end() || !m_options[found->second].value) return def;
    return m_options[found->second].value;
}

bool ZtParms::dump(const std::string& file) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"),
                                                        &std::fclose);
    if (!out) return false;
    std::string listing;
    for (const Option& option : m_options) {
        listing += option.name + "=" + (option.value ? *option.value : "null") + "\n";
    }
    const bool written =
        std::fwrite(listing.data(), 1, listing.size(), out.get()) == listing.size();
    // release keeps the pointer from closing the file a second time. fclose comes first so that
    // the file is closed even after a short write, and its result counts because buffered bytes
    // may fail only then.
    return std::fclose(out.release()) == 0 && written;
}

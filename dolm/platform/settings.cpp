/*
 * Builds the settings record from the built-in defaults, then an optional settings file, then the
 * environment, so that a later source overrides an earlier one. One table drives this: each row
 * ties a key to a function that parses and stores its text and to one that writes the value back.
 * The file is read strictly, and a bad line raises an error with its path and number; an
 * environment entry that cannot be used is skipped. The origin of each value taken is noted beside
 * it, and the reports walk the same table. The last functions derive a child's environment and
 * word lists.
 */
#include "dolm/platform/settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <type_traits>

#include "dolm/base/code_page.h"
#include "dolm/platform/print_target.h"

#ifdef _WIN32
// The C runtime's copy of the process environment.
#define dolm_environ _environ
#else
extern char** environ;
#define dolm_environ environ
#endif

namespace dolm {

namespace {

// One setting: its key, whether the print server also takes it from the settings file, how a
// text becomes its value, and how its value in force is written.
struct setting_row {
    // Compared exactly, letter case included, with the name in the file or the environment.
    std::string_view key;
    // When false, apply_file refuses the key with an error and file_setting_defaults leaves it
    // out.
    bool in_file;
    // Stores `text` (not empty) into the record. Returns an empty text, or why `text` is not a
    // value of the setting (a whole sentence naming the key). `strict` is set for the file: a
    // value the environment would only have checked where it is used is checked here.
    std::string (*store)(settings& s, std::string_view text, bool strict);
    std::string (*show)(const settings& s);
};

// Decimal digits only, cut to max_setting; nullopt for anything else.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // An empty text is refused here, since the loop below would otherwise let it through as 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // Signs, spaces and units are refused too: "+5", "5 " and "5M" all give nullopt.
        if (c < '0' || c > '9') return std::nullopt;
        // The cut is made after every digit, not once at the end, so value never exceeds
        // max_setting before the next multiplication, however long the text is.
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), max_setting);
    }
    return value;
}

// Builds a message such as: DOLM_MAX_COPIES: valore non valido "abc" (atteso un numero intero
// maggiore di 0). Callers add no key of their own, only the place in the file.
std::string not_a_value(std::string_view key, std::string_view text, std::string_view wanted) {
    return std::string(key) + ": valore non valido \"" + std::string(text) + "\" (atteso " +
           std::string(wanted) + ")";
}

// A count or a size above 0 (0 counts as unset, as it always has).
template <auto member, const std::string_view& key>
std::string store_count(settings& s, std::string_view text, bool) {
    const std::optional<std::uint64_t> value = decimal(text);
    // Returns before the record is touched, so a refused text leaves the earlier value in force.
    if (!value || *value == 0) return not_a_value(key, text, "un numero intero maggiore di 0");
    using field = std::remove_reference_t<decltype(s.*member)>;
    // The explicit conversion serves both plain integers and std::chrono::seconds, which does not
    // convert implicitly from a number.
    s.*member = field(*value);
    return {};
}

// The choice has to be `if constexpr`: std::to_string does not accept a duration, so the branch
// that does not fit the member's type must not be instantiated.
template <auto member>
std::string show_count(const settings& s) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s.*member)>, std::chrono::seconds>)
        return std::to_string((s.*member).count());
    else
        return std::to_string(s.*member);
}

// Takes any text as it stands. The empty text it returns means success, as for every store
// function.
template <std::string settings::*member>
std::string store_text(settings& s, std::string_view text, bool) {
    s.*member = std::string(text);
    return {};
}

template <std::string settings::*member>
std::string show_text(const settings& s) {
    return s.*member;
}

// These keys are named objects because store_count takes its key as a reference template argument,
// which needs an object with static storage; a string literal cannot be passed there. The rows
// that use other store functions can hold literals.
constexpr std::string_view idle_timeout_key = "DOLM_IDLE_TIMEOUT";
constexpr std::string_view max_connections_key = "DOLM_MAX_CONNECTIONS";
constexpr std::string_view max_bitmap_bytes_key = "DOLM_MAX_BITMAP_BYTES";
constexpr std::string_view decode_budget_key = "DOLM_DECODE_BUDGET_BYTES";
constexpr std::string_view log_max_bytes_key = "DOLM_LOG_MAX_BYTES";
constexpr std::string_view log_keep_key = "DOLM_LOG_KEEP";
constexpr std::string_view client_timeout_key = "DOLM_CLIENT_TIMEOUT";
constexpr std::string_view stop_timeout_key = "DOLM_STOP_TIMEOUT";
constexpr std::string_view memory_max_key = "DOLM_MEMORY_MAX";
constexpr std::string_view tasks_max_key = "DOLM_TASKS_MAX";
constexpr std::string_view max_per_address_key = "DOLM_MAX_PER_ADDRESS";
constexpr std::string_view command_timeout_key = "DOLM_COMMAND_TIMEOUT";
constexpr std::string_view max_copies_key = "DOLM_MAX_COPIES";
constexpr std::string_view max_document_bytes_key = "DOLM_MAX_DOCUMENT_BYTES";
constexpr std::string_view max_spool_bytes_key = "DOLM_MAX_SPOOL_BYTES";
constexpr std::string_view cache_max_bytes_key = "DOLM_CACHE_MAX_BYTES";

// In strict mode the lookup is made only for the exception it may raise, and its result is
// dropped. Otherwise the name is stored unchecked and is looked up when drawing_code_page is
// called.
std::string store_code_page(settings& s, std::string_view text, bool strict) {
    if (strict) {
        try {
            code_page_setting("DOLM_CODEPAGE", text);
        } catch (const std::runtime_error& error) {
            // The exception becomes a returned reason, so that apply_file can put the file name
            // and line number in front of it.
            return error.what();
        }
    }
    s.code_page = std::string(text);
    return {};
}

// An unknown paper name is refused only when it comes from the file; one from the environment is
// stored as given.
std::string store_paper(settings& s, std::string_view text, bool strict) {
    if (strict && !paper_name_known(text))
        return "DOLM_PAPER: formato di carta sconosciuto: " + std::string(text);
    s.paper = std::string(text);
    return {};
}

// Separate from store_count because 0 is a valid value here. Numbers above 16 are cut, not
// refused: "40" stores 16.
std::string store_pdf_threads(settings& s, std::string_view text, bool) {
    const std::optional<std::uint64_t> value = decimal(text);
    if (!value) return not_a_value("DOLM_PDF_THREADS", text, "un numero intero da 0 a 16");
    s.pdf_threads = static_cast<unsigned>(std::min<std::uint64_t>(*value, 16));
    return {};
}

// The field is optional: while unset it is shown as an empty text, which keeps it distinct from an
// explicit 0.
std::string show_pdf_threads(const settings& s) {
    return s.pdf_threads ? std::to_string(*s.pdf_threads) : std::string();
}

// The table: the print server's settings (also in the file) first, then those of the
// environment only. packaging/dolm.conf lists the first part with their defaults.
const setting_row rows[] = {
    {idle_timeout_key, true, store_count<&settings::idle_timeout, idle_timeout_key>,
     show_count<&settings::idle_timeout>},
    {max_connections_key, true, store_count<&settings::max_connections, max_connections_key>,
     show_count<&settings::max_connections>},
    {max_per_address_key, true, store_count<&settings::max_per_address, max_per_address_key>,
     show_count<&settings::max_per_address>},
    {command_timeout_key, true, store_count<&settings::command_timeout, command_timeout_key>,
     show_count<&settings::command_timeout>},
    {max_copies_key, true, store_count<&settings::max_copies, max_copies_key>,
     show_count<&settings::max_copies>},
    {max_document_bytes_key, true,
     store_count<&settings::max_document_bytes, max_document_bytes_key>,
     show_count<&settings::max_document_bytes>},
    {max_spool_bytes_key, true, store_count<&settings::max_spool_bytes, max_spool_bytes_key>,
     show_count<&settings::max_spool_bytes>},
    {max_bitmap_bytes_key, true, store_count<&settings::max_bitmap_bytes, max_bitmap_bytes_key>,
     show_count<&settings::max_bitmap_bytes>},
    {cache_max_bytes_key, true, store_count<&settings::cache_max_bytes, cache_max_bytes_key>,
     show_count<&settings::cache_max_bytes>},
    {decode_budget_key, true, store_count<&settings::decode_budget_bytes, decode_budget_key>,
     show_count<&settings::decode_budget_bytes>},
    {log_max_bytes_key, true, store_count<&settings::log_max_bytes, log_max_bytes_key>,
     show_count<&settings::log_max_bytes>},
    {log_keep_key, true, store_count<&settings::log_keep, log_keep_key>,
     show_count<&settings::log_keep>},
    {"DOLM_ALLOW", true, store_text<&settings::allow>, show_text<&settings::allow>},
    {"DOLM_QUEUES", true, store_text<&settings::queues>, show_text<&settings::queues>},
    {"DOLM_BACKGROUND_DIR", false, store_text<&settings::background_dir>,
     show_text<&settings::background_dir>},
    {"DOLM_CODEPAGE", true, store_code_page, show_text<&settings::code_page>},
    {"DOLM_PAPER", true, store_paper, show_text<&settings::paper>},
    {"DOLM_PDF_THREADS", true, store_pdf_threads, show_pdf_threads},
    {client_timeout_key, false, store_count<&settings::client_timeout, client_timeout_key>,
     show_count<&settings::client_timeout>},
    {stop_timeout_key, false, store_count<&settings::stop_timeout, stop_timeout_key>,
     show_count<&settings::stop_timeout>},
    {"DOLM_SERVICE_DIR", false, store_text<&settings::service_dir>,
     show_text<&settings::service_dir>},
    {"DOLM_UNIT_DIR", false, store_text<&settings::unit_dir>, show_text<&settings::unit_dir>},
    {"DOLM_SYSTEMCTL", false, store_text<&settings::systemctl>, show_text<&settings::systemctl>},
    {"DOLM_SYSTEMD_RUNTIME_DIR", false, store_text<&settings::systemd_runtime_dir>,
     show_text<&settings::systemd_runtime_dir>},
    {"DOLM_SERVICE_USER", false, store_text<&settings::service_user>,
     show_text<&settings::service_user>},
    {"DOLM_USERADD", false, store_text<&settings::useradd>, show_text<&settings::useradd>},
    {memory_max_key, false, store_count<&settings::memory_max, memory_max_key>,
     show_count<&settings::memory_max>},
    {tasks_max_key, false, store_count<&settings::tasks_max, tasks_max_key>,
     show_count<&settings::tasks_max>},
    {"DOLM_CONFIG", false, store_text<&settings::config>, show_text<&settings::config>},
    {"PAPERSIZE", false, store_text<&settings::papersize>, show_text<&settings::papersize>},
    {"HOME", false, store_text<&settings::home>, show_text<&settings::home>},
    {"XDG_CONFIG_HOME", false, store_text<&settings::xdg_config_home>,
     show_text<&settings::xdg_config_home>},
    {"XDG_CACHE_HOME", false, store_text<&settings::xdg_cache_home>,
     show_text<&settings::xdg_cache_home>},
    {"PPD", false, store_text<&settings::ppd>, show_text<&settings::ppd>},
    {"LPDEST", false, store_text<&settings::lpdest>, show_text<&settings::lpdest>},
    {"PRINTER", false, store_text<&settings::printer>, show_text<&settings::printer>},
};

// Returns null for an unknown key and leaves the verdict to the caller: apply_file raises an
// error, read_settings ignores the entry, since an environment is full of variables that are not
// settings.
const setting_row* find_row(std::string_view key) {
    for (const setting_row& row : rows)
        if (row.key == key) return &row;
    return nullptr;
}

// Removing '\r' as well lets a file with CRLF line ends be read where the stream does not
// translate them. The result is a view into `text`, not a copy.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    // For " a b " the first kept index is 1 and the last is 3, so the length is 3 + 1 - 1 = 3 and
    // the result is "a b".
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// Applies the settings file's lines to `s`; see read_settings.
void apply_file(settings& s, const std::filesystem::path& path, bool required) {
    std::ifstream file(path);
    std::error_code error;
    // Directories are tested for separately because on some systems a stream opens on one without
    // an error.
    if (!file || std::filesystem::is_directory(path, error)) {
        // Only a file that does not exist may be passed over, and only when it is not required.
        // One that exists but cannot be opened raises in either case, so its settings are not
        // silently lost.
        if (!required && !std::filesystem::exists(path, error)) return;
        throw std::runtime_error("impossibile leggere il file di impostazioni: " + path.string());
    }
    const std::string name = path.string();
    std::string text;
    unsigned number = 0;
    while (std::getline(file, text)) {
        ++number;
        // `line`, and the key and value cut from it, are views into `text` and hold only until the
        // next getline.
        const std::string_view line = trimmed(text);
        // '#' starts a comment only as the first character of the trimmed line; further on it
        // belongs to the value.
        if (line.empty() || line.front() == '#') continue;
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // The line is split at the first '=', so the value may contain more of them: "DOLM_QUEUES
        // = a=b" gives the value "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            throw std::runtime_error(where + std::string(line) +
                                     ": riga non valida (attesa CHIAVE=valore)");
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        const setting_row* row = find_row(key);
        if (row == nullptr)
            throw std::runtime_error(where + std::string(key) + ": chiave sconosciuta");
        if (!row->in_file) {
            throw std::runtime_error(where + std::string(key) +
                                     ": si imposta nell'ambiente, non nel file");
        }
        // An empty value leaves the default, as an empty variable does.
        if (value.empty()) {
            s.origins.erase(std::string(key));
            continue;
        }
        // Strict storing: the first refused value ends the reading with an exception, and the
        // caller gets no half-filled record.
        if (const std::string why = row->store(s, value, true); !why.empty())
            throw std::runtime_error(where + why);
        // When a key is repeated with a value, the later line replaces both the value and its
        // origin.
        s.origins[std::string(key)] = {setting_origin::kind_type::file, name, number};
    }
    // getline stops in the same way at the end of the file and on a read error; bad() tells the
    // two apart, so a truncated read is not taken for a complete file.
    if (file.bad())
        throw std::runtime_error("impossibile leggere il file di impostazioni: " + name);
    // Set only after the whole file has been read. It stays empty when an optional file was
    // absent, which describe_settings shows as "nessuno".
    s.file_read = name;
}

std::string describe_origin(const setting_origin& origin) {
    switch (origin.kind) {
        case setting_origin::kind_type::file:
            return origin.path + ":" + std::to_string(origin.line);
        case setting_origin::kind_type::environment:
            return "ambiente";
        case setting_origin::kind_type::built_in:
            break;
    }
    return "predefinito";
}

}  // namespace

// Uses find rather than operator[], which would insert an entry and cannot be called on a const
// record.
setting_origin settings::origin(std::string_view key) const {
    const auto found = origins.find(key);
    return found != origins.end() ? found->second : setting_origin{};
}

std::vector<std::string> process_environment() {
    std::vector<std::string> result;
    // The array ends with a null pointer, and the array pointer itself may be null when there is
    // no environment. The strings are copied, so later changes to the process environment do not
    // reach the result.
    for (char** entry = dolm_environ; entry != nullptr && *entry != nullptr; ++entry)
        result.emplace_back(*entry);
    return result;
}

settings read_settings(const std::vector<std::string>& environment,
                       const std::optional<std::filesystem::path>& file, bool file_required) {
    settings s;
    // Kept whole, entries that are not settings included, because child_environment starts from
    // it.
    s.environment = environment;
    // Must come before the loop over the environment, whose values take precedence over those of
    // the file.
    if (file) apply_file(s, *file, file_required);
    for (const std::string& entry : environment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        // An entry that begins with '=' gives an empty key, which matches no row. For a known key,
        // a store function that refuses the text has changed nothing, so the value already in the
        // record stays.
        const setting_row* row = find_row(std::string_view(entry).substr(0, equals));
        const std::string_view value = std::string_view(entry).substr(equals + 1);
        // An empty or unusable value counts as unset: the file's value or the default holds.
        if (row == nullptr || value.empty() || !row->store(s, value, false).empty()) continue;
        s.origins[std::string(row->key)] = {setting_origin::kind_type::environment, {}, 0};
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> file_setting_defaults() {
    // A freshly constructed record holds the built-in values, so the defaults are not written down
    // a second time here. The pairs come out in table order.
    const settings defaults;
    std::vector<std::pair<std::string, std::string>> result;
    for (const setting_row& row : rows)
        if (row.in_file) result.emplace_back(std::string(row.key), row.show(defaults));
    return result;
}

std::string describe_settings(const settings& s) {
    std::string text =
        "File di impostazioni: " + (s.file_read.empty() ? std::string("nessuno") : s.file_read) +
        "\n";
    for (const setting_row& row : rows) {
        text += std::string(row.key) + "=" + row.show(s) + "  (" +
                describe_origin(s.origin(row.key)) + ")\n";
    }
    return text;
}

// The name is looked up on each call, so an unusable one that came from the environment is noticed
// here and not in read_settings.
const code_page& drawing_code_page(const settings& s) {
    return code_page_setting("DOLM_CODEPAGE", s.code_page);
}

// A change "NAME=value" sets or replaces a variable, and a bare "NAME" removes it. Changes are
// applied in order, so the last one for a name wins.
std::vector<std::string> child_environment(const settings& s,
                                           const std::vector<std::string>& changes) {
    std::vector<std::string> result = s.environment;
    for (const std::string& change : changes) {
        // Without an '=' find returns npos, and the whole change is taken as the name.
        const std::string name = change.substr(0, change.find('='));
        // Requiring '=' right after the name keeps longer names apart: a change of PATH does not
        // erase PATHEXT=...
        std::erase_if(result, [&name](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        // "NAME=" is longer than its name, so it is added and sets an empty value; a bare "NAME"
        // has equal length and adds nothing.
        if (change.size() > name.size()) result.push_back(change);
    }
    return result;
}

std::vector<std::string> setting_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise never be pushed.
    for (const char c : text + ' ') {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n') {
            // The test for empty swallows runs of separators: "a, b" gives the two words "a" and
            // "b", with nothing between them.
            if (!word.empty()) words.push_back(std::move(word));
            // Needed after the move, which leaves `word` with unspecified contents.
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

}  // namespace dolm

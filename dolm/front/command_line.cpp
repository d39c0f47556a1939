#include "dolm/front/command_line.h"

#include <array>
#include <cstring>

#include "dolm/platform/errors.h"
#include "dolm/platform/system_info.h"

namespace dolm {

namespace {

const option_row* find_option(const char* arg) {
    for (const option_row& row : option_rows()) {
        if (std::strcmp(arg, row.keyword) == 0) return &row;
    }
    return nullptr;
}

// The flags of every option that the command takes, its keyword included.
std::uint32_t options_taken(command_number command) {
    std::uint32_t taken = 0;
    for (const option_row& row : option_rows()) {
        if ((row.commands >> command & 1) != 0) taken |= row.flag;
    }
    return taken;
}

// The command whose keyword the set holds, and which takes every option in the set. The rows
// never compete: each command but graphic printing needs its own keyword, and takes no other.
const command_row& choose_command(std::uint32_t set) {
    for (const command_row& row : command_rows()) {
        const std::uint32_t keyword = row.keyword == nullptr ? 0 : option_flag(row.keyword);
        if ((set & keyword) == keyword && (set & ~options_taken(row.number)) == 0) return row;
    }
    throw args_error();
}

// One usage text: the synopsis, the lines of the options the command takes (if any), the lines
// of its terms; an empty line after each part.
std::string compose_usage(const help_topic_row& topic) {
    std::string options;
    for (const option_row& row : option_rows()) {
        if (row.usage != nullptr && (row.commands >> topic.command & 1) != 0)
            options += std::string(row.usage) + "\n";
    }
    std::string terms;
    for (const usage_term_row& row : usage_term_rows()) {
        if ((row.commands >> topic.command & 1) != 0) terms += std::string(row.line) + "\n";
    }
    return std::string(topic.synopsis) + "\n" + (options.empty() ? "" : options + "\n") + terms +
           "\n";
}

}  // namespace

std::uint32_t option_flag(const char* arg) {
    if (arg == nullptr || *arg == '\0') return 0;
    const option_row* row = find_option(arg);
    return row == nullptr ? plain_argument : row->flag;
}

bool split_fields(const char* text, std::vector<std::string>& fields, bool optional) {
    if (option_flag(text) != plain_argument) {
        if (optional) return false;
        throw args_error();
    }
    std::string_view rest(text);
    for (std::string& field : fields) {
        std::size_t colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) field = std::string(piece);
        if (colon == std::string_view::npos) return true;
        rest.remove_prefix(colon + 1);
    }
    // The fields ran out while text remains, even an empty rest after a final colon.
    throw args_error();
}

int parse_command_line(char** argv, command_args& args) {
    std::uint32_t set = 0;
    for (int i = 1; argv[i] != nullptr; ++i) {
        // A plain argument that no keyword took as its value, or an empty argument.
        const option_row* row = find_option(argv[i]);
        if (row == nullptr) throw args_error();
        // An option given twice, or two options that share a bit (-pt and -ls).
        if (!row->repeatable && (row->flag & set) != 0) throw args_error();
        set |= row->flag;
        option_values values(argv, i);
        row->read(values, args);
    }
    return choose_command(set).number;
}

const command_row& command_row_of(int number) {
    for (const command_row& row : command_rows()) {
        if (row.number == number) return row;
    }
    throw args_error();
}

std::string default_port() {
    return "60000";
}

std::string local_host_name() {
    static std::array<char, 64> name{};
    if (name[0] == '\0') query_host_name(name.data(), name.size());
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

const char* usage_text(const std::string& topic) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> composed;
        for (const help_topic_row& row : help_topic_rows()) composed.push_back(compose_usage(row));
        return composed;
    }();
    const std::span<const help_topic_row> topics = help_topic_rows();
    for (std::size_t i = 0; i < topics.size(); ++i) {
        if (topic == topics[i].name) return texts[i].c_str();
    }
    return nullptr;
}

std::string commands_text() {
    std::string text = "Uso:\n";
    for (const command_row& row : command_rows()) text += "  " + std::string(row.summary) + "\n";
    return text +
           "  dolm --help                         questo elenco\n"
           "  dolm --version                      versione e data di compilazione\n"
           "  dolm --settings                     impostazioni in vigore e loro origine\n"
           "\n"
           "Per le opzioni della linea di comando, digitare:\n"
           "  dolm -help service|info|raw|xml|prn\n"
           "\n"
           "Manuale: man dolm\n";
}

}  // namespace dolm

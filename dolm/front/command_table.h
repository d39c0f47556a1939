// The command line of dolm as tables. A row per option: its keyword, its flag bits, how it reads
// its values, the commands that take it and its line in the usage texts. A row per command: the
// keyword that selects it, what it needs from the entry point, how it runs and its line in
// "dolm --help". The parser, the choice of the command, the usage texts and the entry point's
// checks are loops over these rows (command_line.cpp, entry.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dolm/base/records.h"

namespace dolm {

class server;
class service;

enum command_number : int {
    cmd_print = 0,
    cmd_xml = 1,
    cmd_raw = 2,
    cmd_info = 3,
    cmd_install = 4,
    cmd_remove = 5,
    cmd_install_startup = 6,
    cmd_remove_startup = 7,
    cmd_start = 8,
    cmd_stop = 9,
    cmd_service = 10,
    cmd_console = 11,
    cmd_help = 12,
};

// The set of commands that take an option: one bit per command number.
template <typename... Commands>
constexpr std::uint32_t commands_of(Commands... numbers) {
    return ((std::uint32_t{1} << numbers) | ...);
}

// A value of an option that is no number in its option's range, or not one of its words: the
// text "valore non valido per -n: -1 (un numero da 1 a 999)", naming the option, the value as
// given and what the option takes.
class value_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The range of a number of an option's value.
struct number_range {
    std::int64_t min;
    std::int64_t max;
};

// The arguments after one option's keyword, read by the option's row. `index` is the keyword's
// place in argv and moves past every value taken.
class option_values {
  public:
    option_values(char** argv, int& index) : argv_(argv), index_(index), keyword_(argv[index]) {}

    // The next argument, which must be a plain argument (args_error otherwise).
    const char* required();
    // The next argument when it is a plain argument, else null and nothing is taken.
    const char* optional();
    // The next argument split at colons into fields that hold each field's default
    // (split_fields); the value is required.
    std::vector<std::string> fields(std::vector<std::string> defaults);
    // The same for an optional value: the defaults stay when the next argument is not plain.
    std::vector<std::string> optional_fields(std::vector<std::string> defaults);
    // One number of the value: decimal digits, a sign before them only where the range has
    // numbers below 0 ("+" always), white space after them but not before, within `range`.
    // Anything else refuses the value, with `takes` saying what the option takes.
    std::int64_t number(const std::string& text, number_range range, const char* takes) const;
    // Raises value_error for the value taken last.
    [[noreturn]] void refuse(const char* takes) const;

  private:
    char** argv_;
    int& index_;
    const char* keyword_;
    const char* value_ = "";  // the last value taken
};

struct option_row {
    const char* keyword;
    // Its bits in the set of options met. Bit 0 is a plain argument; "-pt" and "-ls" share
    // bit 19, so the test for a repeated option also refuses the two together.
    std::uint32_t flag;
    std::uint32_t commands;  // commands_of(...) the commands that take it
    bool repeatable;         // may be given again ("-bg" adds one background each time)
    void (*read)(option_values& values, command_args& args);
    const char* usage;  // its line in the usage texts of its commands, or null
};

// What a command needs from the entry point, and which checks apply around it.
enum command_need : std::uint32_t {
    need_document = 1U << 0,         // reads a document: the -f file, else standard input
    need_binary_input = 1U << 1,     // reads it as bytes (standard input in binary mode)
    need_output_file = 1U << 2,      // writes into the file its target names, else to stdout
    need_server = 1U << 3,           // a client and a server: local, or remote with -h
    need_console_service = 1U << 4,  // the console server (its autostart entry, its console)
    need_system_service = 1U << 5,   // the system service
    check_code_page = 1U << 6,       // the drawing's code page is checked before anything runs
    check_output = 1U << 7,          // output that cannot be written completely is an error
    // Starts or installs a print server: reads its settings file, whose bad line stops it.
    need_settings_file = 1U << 8,
};

// The objects a command runs on, made by the entry point from the command's needs.
struct command_parts {
    server* the_server = nullptr;
    service* the_service = nullptr;
    std::ostream* output = nullptr;
};

struct command_row {
    command_number number;
    // The option that selects it; null: chosen with no keyword at all (graphic printing). A
    // command is chosen when the options met hold its keyword and only options that it takes.
    const char* keyword;
    std::uint32_t needs;  // command_need bits
    void (*run)(const command_parts& parts, const command_args& args);
    const char* summary;  // its line in "dolm --help"
};

// A topic of "dolm -help": its synopsis, then the usage lines of the options and the terms that
// its command takes.
struct help_topic_row {
    const char* name;
    command_number command;
    const char* synopsis;
};

// A term of the usage texts ("printer = ..."), listed for the topics whose command takes it.
struct usage_term_row {
    const char* line;
    std::uint32_t commands;
};

// The rows, in the order the usage texts and "dolm --help" list them.
std::span<const option_row> option_rows();
std::span<const command_row> command_rows();
std::span<const help_topic_row> help_topic_rows();
std::span<const usage_term_row> usage_term_rows();

}  // namespace dolm

// The command line of dolm: keywords, value forms, the choice of one command, and the usage texts,
// all read from the rows of command_table.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dolm/base/records.h"
#include "dolm/front/command_table.h"

namespace dolm {

// The flag of a plain argument: any text that is not a keyword (it may begin with a hyphen).
inline constexpr std::uint32_t plain_argument = 1;

// Parses argv[1..] up to its terminating null entry into `args` (which holds its defaults) and
// returns the command number. Syntax errors raise args_error; a number that is malformed or out
// of its option's range, or a word an option does not know, raises value_error (before
// anything is printed); a failing host-name query raises socket_error "gethostname".
int parse_command_line(char** argv, command_args& args);

// The row of a command number that parse_command_line returned.
const command_row& command_row_of(int number);

// The flag word of one argument: 0 for a null or empty argument, the keyword's bits for a
// keyword, plain_argument for any other text.
std::uint32_t option_flag(const char* arg);

// Splits `text` at colons into `fields`, which hold every field's default. An empty piece keeps
// the default. Returns false, consuming nothing, when the value is optional and `text` is not
// a plain argument. Raises args_error when a required value is missing or text is left over.
bool split_fields(const char* text, std::vector<std::string>& fields, bool optional);

// "60000".
std::string default_port();
// This machine's name, asked once (64-byte buffer) and kept for the process.
// REQUIRES: first call on the main thread, before any connection thread exists.
std::string local_host_name();

// The usage text of a help topic ("service", "info", "raw", "xml", "prn"), or null for any
// other topic. Each line ends with a line feed, and the text with an empty line.
const char* usage_text(const std::string& topic);

// What "dolm --help" prints: every command in one line each, then the hint to the topics.
std::string commands_text();

}  // namespace dolm

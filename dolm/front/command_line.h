// The command line of dolm: keywords, value forms, the choice of one command, and the usage texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dolm/base/records.h"

namespace dolm {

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

// Parses argv[1..] up to its terminating null entry into `args` (which holds its defaults) and
// returns the command number. Syntax errors raise args_error; a malformed number raises
// boost::bad_lexical_cast; a failing host-name query raises socket_error "gethostname".
int parse_command_line(char** argv, command_args& args);

// The flag word of one argument: 0 for a null or empty argument, the keyword's bits for a
// keyword, bit 0 for any other text (a plain argument, which may begin with a hyphen).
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
// other topic.
const char* usage_text(const std::string& topic);

}  // namespace dolm

// Names and places derived from a server's endpoint, shared by the console and system services.
//
// Everything a server creates (stop event, log file, cache folder, unit, autostart entry) is
// named after one service name, "dolm-" + host + "-" + port, so servers on different endpoints
// of one machine stay apart.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dolm {

// "dolm-" + host + "-" + port. The name becomes a file name and a socket name, so a host or port
// text holding '/' or a control character is refused: standard runtime error
// "nome di servizio non valido" (no host name or port can hold one).
std::string service_name(const std::string& host, const std::string& port);

// "Servizio DOLM su " + host + ":" + port.
std::string display_name(const std::string& host, const std::string& port);

// The folder of the server's log file and cache folder: DOLM_SERVICE_DIR when set, otherwise
// the program's own folder.
std::filesystem::path service_directory();

// Replaces each "{{key}}" of `text` by its value; other text is copied unchanged.
std::string fill_template(std::string_view text,
                          const std::vector<std::pair<std::string, std::string>>& values);

// True when `word` needs no quoting on any command line: letters, digits and "._:-" only.
bool plain_word(const std::string& word);

// One word of a systemd command line (ExecStart=): double-quoted, with '\\' and '"' escaped and
// '%' and '$' doubled, so the word reaches the program exactly.
std::string systemd_word(const std::string& word);
// A value of a systemd setting that is not a command line (Description=): '%' doubled.
std::string systemd_value(const std::string& value);
// The words of a command line written by systemd_word (or plain words separated by blanks).
// Malformed text (an open quote) raises standard runtime error "riga di comando non valida".
std::vector<std::string> split_systemd_command(std::string_view line);

// One word of a desktop entry's Exec= key: double-quoted by the entry format's rules ('"', '`',
// '$' and '\\' escaped, '%' doubled), then escaped once more as a string value.
std::string desktop_exec_word(const std::string& word);

}  // namespace dolm

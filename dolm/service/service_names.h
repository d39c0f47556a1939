// Names and places derived from a server's endpoint, shared by the console and system services.
//
// Everything a server creates (stop event, log file, cache folder, unit, autostart entry) is
// named after one service name, "dolm-" + host + "-" + port, so servers on different endpoints
// of one machine stay apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dolm {

struct settings;

// "dolm-" + host + "-" + port. The name becomes a file name and a socket name, so a host or port
// text holding '/' or a control character is refused: standard runtime error
// "nome di servizio non valido" (no host name or port can hold one).
std::string service_name(const std::string& host, const std::string& port);

// "Servizio DOLM su " + host + ":" + port.
std::string display_name(const std::string& host, const std::string& port);

// Where a print server keeps its log file and its bitmap cache folders.
struct service_places {
    std::filesystem::path log_folder;
    std::filesystem::path cache_folder;
    bool installed = false;  // the program runs from an installed prefix, not its build tree
};

// The system's places of an installed print server.
inline constexpr const char* system_log_folder = "/var/log/dolm";
inline constexpr const char* system_cache_folder = "/var/cache/dolm";

// What decides the places (the settings and the file system, as this process sees them).
struct place_inputs {
    std::filesystem::path program;          // the running program
    std::filesystem::path build_tree;       // the build folder the program was made in
    std::string override_folder;            // DOLM_SERVICE_DIR, empty when not set
    bool system_service = false;            // the places of the system service, not of a console
    std::filesystem::path user_cache_home;  // $XDG_CACHE_HOME, else ~/.cache; may be empty
};

// DOLM_SERVICE_DIR, when set, holds both. A program inside its build tree keeps both beside
// itself (a build from source). The system service of an installed program logs into
// /var/log/dolm and caches in /var/cache/dolm, folders that systemd makes and gives to the
// service's user; a console server never writes there (whoever runs it, root too): it caches
// in <user cache home>/dolm (empty when there is no user cache home) and logs to its console.
service_places choose_service_places(const place_inputs& inputs);

// Whether `program` lies inside `build_tree` (a build from source, not an installed program).
bool inside_build_tree(const std::filesystem::path& program,
                       const std::filesystem::path& build_tree);

// choose_service_places for this process with the settings `s`, for the system service or a
// console server.
service_places service_places_here(const settings& s, bool system_service);

// The folder of the bitmap cache folders of the system service or of a console server; a user's
// own folder is made when it is missing. A console server of an installed program with neither
// XDG_CACHE_HOME nor HOME raises std::runtime_error.
std::filesystem::path server_cache_folder(const settings& s, bool system_service);

// The settings file a print server reads: the DOLM_CONFIG setting when set; none for a program
// inside its build tree (so neither the machine's file nor a stray one changes what a build from
// source does, and tests see only what they set); else /etc/dolm/dolm.conf.
std::optional<std::filesystem::path> server_settings_file(const settings& s);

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

// The settings of one run of dolm, read once at the entry point into one record that is passed
// down: the DOLM_* variables, the variables of the system's conventions dolm follows (HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, PAPERSIZE, LPDEST, PRINTER), and the environment the program's
// children get.
// Nothing else in the program reads or changes the environment.
//
// The print server's commands also read a settings file, /etc/dolm/dolm.conf for an installed
// program (DOLM_CONFIG names another; a program in its build tree reads none unless told). Its
// lines are KEY=value, with '#' starting a comment line. The environment wins over the file and
// the file over the built-in defaults. The environment keeps its old leniency (an unusable
// number counts as unset); the file is strict: a line the program cannot use is an error naming
// the file, the line and the key, and the server does not start.
//
// Adding a setting: a field here with its default, a row in the table of settings.cpp, and,
// when the print server takes it from the file, a commented line in packaging/dolm.conf.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dolm {

struct code_page;

// Where the value in force of one setting came from.
struct setting_origin {
    enum class kind_type { built_in, file, environment };
    kind_type kind = kind_type::built_in;
    std::string path;   // kind file: the settings file
    unsigned line = 0;  // kind file: its line, from 1
};

// Largest value a number setting takes (larger texts are cut to it): 2^40, so a number of seconds
// still converts to milliseconds and a number of bytes to a size without overflow.
inline constexpr std::uint64_t max_setting = std::uint64_t{1} << 40;

// Every setting of one run. A record made with its defaults is what a run without any setting
// gets; tests make one and change the fields they need.
struct settings {
    // The print server's limits against faulty or hostile peers.
    std::chrono::seconds idle_timeout{120};  // DOLM_IDLE_TIMEOUT: a silent peer's connection ends
    std::uint64_t max_connections = 100;     // DOLM_MAX_CONNECTIONS: served at once
    std::uint64_t max_per_address = 10;      // DOLM_MAX_PER_ADDRESS: held by one peer address
    // DOLM_COMMAND_TIMEOUT: one remote command in all, from the wait for it to its reply.
    std::chrono::seconds command_timeout{30 * 60};
    std::uint64_t max_copies = 9999;  // DOLM_MAX_COPIES: one remote command may ask for
    std::uint64_t max_document_bytes = std::uint64_t{256} << 20;   // DOLM_MAX_DOCUMENT_BYTES
    std::uint64_t max_spool_bytes = std::uint64_t{256} << 20;      // DOLM_MAX_SPOOL_BYTES
    std::uint64_t max_bitmap_bytes = std::uint64_t{256} << 20;     // DOLM_MAX_BITMAP_BYTES
    std::uint64_t cache_max_bytes = std::uint64_t{1} << 30;        // DOLM_CACHE_MAX_BYTES: LRU
    std::uint64_t decode_budget_bytes = std::uint64_t{512} << 20;  // DOLM_DECODE_BUDGET_BYTES
    std::uint64_t log_max_bytes = std::uint64_t{10} << 20;         // DOLM_LOG_MAX_BYTES: then ".1"
    std::uint64_t log_keep = 5;  // DOLM_LOG_KEEP: earlier log files kept (".1" the newest)
    // DOLM_ALLOW: who may connect: addresses, CIDR ranges ("192.168.1.0/24") and "@LOCAL" (the
    // subnets of the machine's own interfaces), separated by blanks or commas; "all" for anyone.
    std::string allow = "127.0.0.0/8 @LOCAL";
    // DOLM_QUEUES: the queues remote clients may see and use, separated by blanks or commas;
    // all when empty.
    std::string queues;
    // DOLM_BACKGROUND_DIR: the folder of the backgrounds a CUPS job may name (dolmtopdf's
    // dolm-background option).
    std::string background_dir = "/etc/dolm/backgrounds";

    // The client: how long it waits for a silent print server (DOLM_CLIENT_TIMEOUT).
    std::chrono::seconds client_timeout{30 * 60};
    // How long "dolm -stop" without systemd waits for the server to end (DOLM_STOP_TIMEOUT).
    std::chrono::seconds stop_timeout{15};

    // Drawing. The code page's number (DOLM_CODEPAGE), checked where it is used
    // (drawing_code_page); the paper (DOLM_PAPER: a media or libpaper name, empty: the queue's,
    // then the system's); the system's paper (PAPERSIZE, as libpaper reads it); the PDF
    // compression threads (DOLM_PDF_THREADS, at most 16; none: chosen by the machine's load).
    std::string code_page = "1252";
    std::string paper;
    std::string papersize;
    std::optional<unsigned> pdf_threads;

    // Places. DOLM_SERVICE_DIR holds a server's log and cache when set; DOLM_UNIT_DIR is where
    // -install writes units; DOLM_SYSTEMCTL and DOLM_SYSTEMD_RUNTIME_DIR name systemd's control
    // program and the folder whose presence says systemd runs.
    std::string service_dir;
    std::string unit_dir = "/etc/systemd/system";
    std::string systemctl = "systemctl";
    std::string systemd_runtime_dir = "/run/systemd/system";
    // The system service -install writes: the account it runs as (DOLM_SERVICE_USER; made with
    // useradd, or the program DOLM_USERADD names, when the machine lacks it), its MemoryMax= in
    // bytes (DOLM_MEMORY_MAX) and its TasksMax= (DOLM_TASKS_MAX).
    std::string service_user = "dolm";
    std::string useradd = "useradd";
    std::uint64_t memory_max = std::uint64_t{2} << 30;
    std::uint64_t tasks_max = 512;
    std::string home;             // HOME
    std::string xdg_config_home;  // XDG_CONFIG_HOME
    std::string xdg_cache_home;   // XDG_CACHE_HOME
    std::string ppd;              // PPD: the queue's PPD file, which CUPS gives a filter
    std::string lpdest;           // LPDEST: the user's default printer, before PRINTER
    std::string printer;          // PRINTER
    std::string config;           // DOLM_CONFIG: the settings file to read instead of the default

    // The environment the program started with, "NAME=value" each: what its children inherit.
    std::vector<std::string> environment;

    // Where each value came from, by key; a key not listed has its built-in default.
    std::map<std::string, setting_origin, std::less<>> origins;
    // The settings file that was read; empty when none was.
    std::string file_read;

    // The origin of `key` (built_in when not listed).
    setting_origin origin(std::string_view key) const;
    // True when `key` was given by the environment or the file.
    bool is_set(std::string_view key) const { return origins.find(key) != origins.end(); }
};

// The environment of this process now, "NAME=value" each.
std::vector<std::string> process_environment();

// The settings `environment` gives ("NAME=value" each; other entries are passed over), and, when
// `file` is given, those of that settings file under them. A file that cannot be read, or a line
// of it that is not a setting the file takes with a usable value, raises std::runtime_error
// "<file>:<line>: ..." naming the key. A missing file raises only when `file_required`.
settings read_settings(const std::vector<std::string>& environment,
                       const std::optional<std::filesystem::path>& file = std::nullopt,
                       bool file_required = false);

// The settings file of an installed print server (server_settings_file in
// dolm/service/service_names.h chooses the file of a run).
inline constexpr const char* system_settings_file = "/etc/dolm/dolm.conf";

// The keys the settings file takes, in the order of the table, with their built-in defaults as
// the file writes them ("DOLM_IDLE_TIMEOUT", "120").
std::vector<std::pair<std::string, std::string>> file_setting_defaults();

// Every setting with its value in force and its origin, one line each, for "dolm --settings":
// "KEY=value  (origin)" where origin is "predefinito", "ambiente" or "<file>:<line>".
std::string describe_settings(const settings& s);

// The code page DOLM_CODEPAGE names. An unknown number raises std::runtime_error
// "DOLM_CODEPAGE non valida: ..." (code_page_setting in dolm/base/code_page.h).
const code_page& drawing_code_page(const settings& s);

// The words of a list setting (DOLM_ALLOW, DOLM_QUEUES): the text split at blanks and commas,
// empty words dropped.
std::vector<std::string> setting_words(const std::string& text);

// The environment of a child: the program's own, with each "NAME=value" of `changes` replacing
// the entry of that name (or added), and each bare "NAME" removing it.
std::vector<std::string> child_environment(const settings& s,
                                           const std::vector<std::string>& changes = {});

}  // namespace dolm

// The limits a print server and a client keep against faulty or hostile peers, each read from a
// DOLM_* environment variable with a default that a well-behaved exchange never reaches. The
// README lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dolm {

struct setting {
    const char* name;        // the environment variable
    std::uint64_t fallback;  // used when the variable is unset, empty, 0 or not a number
};

namespace settings {

// Seconds a print server waits for a silent peer before it closes the connection.
inline constexpr setting idle_timeout{"DOLM_IDLE_TIMEOUT", 120};
// Seconds a client waits for a silent print server before the command fails.
inline constexpr setting client_timeout{"DOLM_CLIENT_TIMEOUT", 30 * 60};
// Connections a print server serves at once; more are accepted and closed at once.
inline constexpr setting max_connections{"DOLM_MAX_CONNECTIONS", 100};
// Largest background file a print server fetches into its cache, in bytes.
inline constexpr setting max_bitmap_bytes{"DOLM_MAX_BITMAP_BYTES", std::uint64_t{256} << 20};
// Bytes the bitmap cache of a print server keeps on disk in all; the least recently used
// entries go first.
inline constexpr setting cache_max_bytes{"DOLM_CACHE_MAX_BYTES", std::uint64_t{1} << 30};
// Decoded background pixels held at once by all decodes of the process, in bytes.
inline constexpr setting decode_budget_bytes{"DOLM_DECODE_BUDGET_BYTES", std::uint64_t{512} << 20};
// Size past which a server's log file is renamed with a ".1" suffix and started anew, in bytes.
inline constexpr setting log_max_bytes{"DOLM_LOG_MAX_BYTES", std::uint64_t{10} << 20};
// Earlier log files kept (".1" the newest); the oldest goes when a new file starts.
inline constexpr setting log_keep{"DOLM_LOG_KEEP", 5};
// The service's MemoryMax= (bytes) and TasksMax= written by -install.
inline constexpr setting service_memory_max{"DOLM_MEMORY_MAX", std::uint64_t{2} << 30};
inline constexpr setting service_tasks_max{"DOLM_TASKS_MAX", 512};
// Seconds "dolm -stop" (without systemd) waits for the server to end before it reports failure.
inline constexpr setting stop_timeout{"DOLM_STOP_TIMEOUT", 15};
// Connections one peer address holds at once, within DOLM_MAX_CONNECTIONS.
inline constexpr setting max_per_address{"DOLM_MAX_PER_ADDRESS", 10};
// Seconds one command of a remote client may take in all, from the wait for it to its reply.
inline constexpr setting command_timeout{"DOLM_COMMAND_TIMEOUT", 30 * 60};
// Copies one remote command may ask for; more are refused.
inline constexpr setting max_copies{"DOLM_MAX_COPIES", 9999};
// Document bytes a print server reads for one remote command.
inline constexpr setting max_document_bytes{"DOLM_MAX_DOCUMENT_BYTES", std::uint64_t{256} << 20};
// Bytes of a document kept to print its copies (the copy spool of one command).
inline constexpr setting max_spool_bytes{"DOLM_MAX_SPOOL_BYTES", std::uint64_t{256} << 20};

}  // namespace settings

// A setting whose value is a text, with the text used when the variable is unset or empty.
struct text_setting {
    const char* name;
    const char* fallback;
};

namespace settings {

// Who may connect to a print server: addresses, CIDR ranges ("192.168.1.0/24") and "@LOCAL"
// (the subnets of the machine's own interfaces), separated by blanks or commas; "all" for
// anyone. Loopback and @LOCAL by default.
inline constexpr text_setting allow{"DOLM_ALLOW", "127.0.0.0/8 @LOCAL"};
// The account an installed system service runs as; -install makes it when the machine lacks it.
inline constexpr text_setting service_user{"DOLM_SERVICE_USER", "dolm"};
// The print queues remote clients may see and use, separated by blanks or commas; all when
// empty.
inline constexpr text_setting queues{"DOLM_QUEUES", ""};
// The folder of the backgrounds a CUPS job may name (dolmtopdf's dolm-background option).
inline constexpr text_setting background_dir{"DOLM_BACKGROUND_DIR", "/etc/dolm/backgrounds"};

}  // namespace settings

// The variable's text, or the fallback when it is unset or empty.
std::string setting_text(const text_setting& s);

// The words of a list setting: the text split at blanks and commas, empty words dropped.
std::vector<std::string> setting_words(const std::string& text);

// Largest value a setting takes (larger texts are cut to it): 2^40, so a number of seconds still
// converts to milliseconds and a number of bytes to a size without overflow.
inline constexpr std::uint64_t max_setting = std::uint64_t{1} << 40;

// The value of `s`: the variable's decimal digits (at most max_setting), or the fallback.
std::uint64_t setting_value(const setting& s);

}  // namespace dolm

// The limits a print server and a client keep against faulty or hostile peers, each read from a
// DOLM_* environment variable with a default that a well-behaved exchange never reaches. The
// README lists them.
#pragma once

#include <cstdint>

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
// Decoded background pixels held at once by all decodes of the process, in bytes.
inline constexpr setting decode_budget_bytes{"DOLM_DECODE_BUDGET_BYTES", std::uint64_t{512} << 20};
// Size past which a server's log file is renamed with a ".1" suffix and started anew, in bytes.
inline constexpr setting log_max_bytes{"DOLM_LOG_MAX_BYTES", std::uint64_t{10} << 20};

}  // namespace settings

// Largest value a setting takes (larger texts are cut to it): 2^40, so a number of seconds still
// converts to milliseconds and a number of bytes to a size without overflow.
inline constexpr std::uint64_t max_setting = std::uint64_t{1} << 40;

// The value of `s`: the variable's decimal digits (at most max_setting), or the fallback.
std::uint64_t setting_value(const setting& s);

}  // namespace dolm

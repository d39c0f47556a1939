// What the connection server asks of the system: the clock of its log, the identity of a
// connection thread, and the address and abort of one accepted connection.
#pragma once

#include <ctime>
#include <string>

#include "dolm/base/socket_handle.h"

namespace dolm {

// The peer's IPv4 address of connected socket `socket` in dotted form, or "<unknown>" when it
// cannot be obtained (not connected, not IPv4, or the query fails).
std::string peer_address_text(native_socket socket);

// The local time now (thread-safe).
std::tm local_time_now() noexcept;

// The kernel's numeric identifier of the calling thread (never 0).
unsigned long current_thread_id() noexcept;

// Ends both directions of `socket` so that a thread blocked on it returns at once. The descriptor
// stays open (and owned by its holder). Errors are ignored.
void abort_connection(native_socket socket) noexcept;

}  // namespace dolm

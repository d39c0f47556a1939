// What the connection server asks of the system: the clock of its log, the identity of a
// connection thread, and the address and abort of one accepted connection.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dolm/platform/socket_handle.h"

namespace dolm {

// The peer's IPv4 address of connected socket `socket` in dotted form, or "<unknown>" when it
// cannot be obtained (not connected, not IPv4, or the query fails).
std::string peer_address_text(native_socket socket);

// An IPv4 network: the addresses whose bits under `mask` equal `address`'s (both in host byte
// order).
struct ipv4_subnet {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    bool contains(std::uint32_t host_order) const {
        return (host_order & mask) == (address & mask);
    }
};

// The IPv4 subnets of the machine's interfaces that are up, loopback included and point-to-point
// links left out: the networks a machine calls local. Empty when they cannot be learned.
std::vector<ipv4_subnet> local_subnets();

// The local time now (thread-safe).
std::tm local_time_now() noexcept;

// The kernel's numeric identifier of the calling thread (never 0).
unsigned long current_thread_id() noexcept;

// Ends both directions of `socket` so that a thread blocked on it returns at once. The descriptor
// stays open (and owned by its holder). Errors are ignored.
void abort_connection(native_socket socket) noexcept;

// Whether `socket` has been closed or reset by its peer, or shut down here (abort_connection):
// a connection whose client has gone. Does not wait and reads nothing.
bool connection_gone(native_socket socket) noexcept;

// One spare descriptor, held so that a listener can still take a pending connection, and close
// it at once, when the process has no descriptor left (EMFILE, ENFILE). Without it such a
// connection stays pending, the listening socket stays ready, and a loop that waits on it spins.
// Used by one thread at a time.
class descriptor_reserve {
  public:
    descriptor_reserve() noexcept;
    ~descriptor_reserve();
    descriptor_reserve(const descriptor_reserve&) = delete;
    descriptor_reserve& operator=(const descriptor_reserve&) = delete;

    // Frees the spare descriptor, accepts one pending connection on `listening` into it and
    // returns it (the caller closes it), then takes a spare again. invalid_socket when nothing
    // could be accepted even so. (Windows has no descriptor limit: there it only accepts.)
    native_socket accept_spare(native_socket listening) noexcept;

  private:
    int spare_ = -1;
};

// The error numbers of a process or system without a free descriptor (Windows: no buffer space
// or too many sockets).
bool out_of_descriptors(int error) noexcept;

}  // namespace dolm

// The system's description of an error number, for the error types (errors.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dolm {

// Writes the system's one-line text for `code` (errno on Linux, the message table on Windows)
// into `text`, at most size - 1 bytes and a terminating zero, and returns true; returns false
// when the system has no text for `code`. Allocates nothing.
bool system_message_text(std::uint32_t code, char* text, std::size_t size) noexcept;

}  // namespace dolm

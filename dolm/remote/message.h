// The message line: one message of the remote protocol, in either direction.
//
//   key ":" escaped-value LF
//
// The value escapes LF as "\n", CR as "\r" and backslash as "\\"; every other byte (NUL and
// bytes above 127 included) goes unchanged. Keys are fixed words without colon or line feed.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dolm/base/protocol.h"

namespace dolm {

// A malformed message line, a missing answer or an answer other than "ok": "corrupted stream".
class stream_error : public std::runtime_error {
  public:
    stream_error() : std::runtime_error("corrupted stream") {}
};

// Writes one message line with standard stream output operations (a failure marks `out` bad).
void write_message(std::ostream& out, std::string_view key, std::string_view value);

// Reads up to the next line feed (consumed, dropped). Returns false when nothing could be read
// (end of input, or a failed stream: the stream is then marked failed or bad). Otherwise splits
// the line at its first colon and unescapes the rest into `value`. No colon, a backslash followed
// by anything but "\\", "n" or "r", a backslash at the end of the line, or a line longer than
// `max_line` bytes raise stream_error (memory used stays below about three times `max_line`).
// A receive that timed out (socket_error with ETIMEDOUT from the stream's buffer) is raised as
// it is, so the connection ends with that reason; other failures of the buffer mark `in` bad.
bool read_message(std::istream& in, std::string& key, std::string& value,
                  std::size_t max_line = protocol::max_line);

// The escaped form of `value` (at most twice as long) and its inverse on one line's value part
// (stream_error on a bad escape).
std::string escape_value(std::string_view value);
std::string unescape_value(std::string_view escaped);

}  // namespace dolm

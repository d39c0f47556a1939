// The remote protocol's keys and limits, shared by the client (remote_server) and the print
// server (serve_connection, remote_client). docs/protocol.md describes the conversation.
#pragma once

#include <cstddef>

namespace dolm::protocol {

// Commands, sent by the client; the value is empty or the record of the command.
inline constexpr const char info[] = "info";
inline constexpr const char print_raw[] = "print-raw";
inline constexpr const char print[] = "print";

// Replies to a command, sent by the print server with an empty value.
inline constexpr const char done[] = "done";
inline constexpr const char error[] = "error";  // also the client's answer to a failed request

// Requests, sent by the print server while a command runs.
inline constexpr const char in[] = "in";                // read the next chunk of the document
inline constexpr const char out[] = "out";              // append the value to the command's output
inline constexpr const char bitmap_id[] = "bitmap-id";  // identify a background file
inline constexpr const char bitmap_open[] = "bitmap-open";  // open it for reading
inline constexpr const char bitmap[] = "bitmap";  // read the next chunk of the opened file

// The client's answer to a request that succeeded.
inline constexpr const char ok[] = "ok";

// Bytes carried by one data exchange at most: the server's send area and the client's read.
// A longer answer to a read request is a corrupted stream.
inline constexpr std::size_t chunk_size = 64;

// Read requests a client answers for a stream after the empty answer that ended it; one more
// ends the command as a corrupted stream. A server that has seen the end has no reason to ask
// again and again, so a peer cannot keep a client answering for ever.
inline constexpr unsigned reads_after_end = 4;

// Longest message line either side reads, line feed excluded: a longer line ends the connection
// as a corrupted stream, so a peer that never sends a line feed costs at most this much memory.
// The longest line a well-behaved peer sends is a command record, far below it.
inline constexpr std::size_t max_line = 64 * 1024;

// Wire records are text archives. This side writes archive version 3; it reads version 3 and
// the later versions up to archive_version_max, which differ for these records only in the
// item version written after a collection's count.
inline constexpr unsigned archive_version_written = 3;
inline constexpr unsigned archive_version_max = 20;

}  // namespace dolm::protocol

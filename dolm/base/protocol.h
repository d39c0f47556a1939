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

// ---- The negotiated mode (docs/protocol.md, "Negotiation") ----

// The client's capabilities, sent right before its command and without waiting; an older server
// answers "error" and serves the command in the 64-byte protocol.
inline constexpr const char offer[] = "offer";
// The server's answer to an offer: the capabilities it accepts, for this one command.
inline constexpr const char accept[] = "accept";
// With "reasons" accepted: the reason a command failed, sent before the server closes.
inline constexpr const char fail[] = "fail";
// With "stream" accepted: the answer to a read request that carries the last bytes of a stream
// (possibly none); every later read request of that stream is answered "end" and empty.
inline constexpr const char end[] = "end";

// Capability words of the offer and the answer.
inline constexpr const char cap_stream[] = "stream";          // stream=N: chunks of up to N bytes
inline constexpr const char cap_window[] = "window";          // window=N: requests in flight
inline constexpr const char cap_reasons[] = "reasons";        // failures are explained
inline constexpr const char cap_content[] = "content-names";  // images named by their bytes
inline constexpr const char cap_code_page[] = "code-page";    // code-page=N: the document's page

// Largest chunk of the negotiated mode: its line stays within max_line even when every byte
// needs escaping (two bytes each) and the key is up to 8 bytes long.
inline constexpr std::size_t max_stream_chunk = 32 * 1024 - 8;
// Most requests a server keeps in flight in the negotiated mode, and most bytes they may bring:
// a server holds at most this much of one connection's answers in memory.
inline constexpr unsigned max_window = 64;
inline constexpr std::size_t max_window_bytes = std::size_t{2} << 20;
// Read requests a server keeps in flight for a client of the 64-byte protocol (which answers
// requests in order, so it needs no change for them): the read-ahead window.
inline constexpr unsigned read_ahead = 128;

// Read requests a client answers for a stream after the answer that ended it; one more ends the
// command as a corrupted stream. A server may have a whole window of requests in flight when the
// end reaches it, but one that has seen the end has no reason to ask again and again, so a peer
// cannot keep a client answering for ever.
inline constexpr unsigned reads_after_end = read_ahead + 4;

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

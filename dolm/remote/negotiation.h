// The negotiated mode of the remote protocol: what a client offers before its command, what a
// print server accepts, and the terms both then keep for that one command.
//
//   offer  = "offer:" words      accept = "accept:" words
//   words  = word *( SP word )   word   = name [ "=" decimal ]
//
// Names: "stream=N" (chunks of up to N bytes, pipelined requests, "end" answers), "window=N"
// (requests in flight), "reasons" ("fail" before a close), "content-names" (images named by a
// digest of their bytes), "code-page=N" (the document's code page). A server ignores words it
// does not know and answers only words the client offered, with values no larger; neither side
// remembers the terms after the command. docs/protocol.md is the full description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dolm/base/protocol.h"

namespace dolm {

// What one command's conversation may do. The default is the 64-byte protocol.
struct link_terms {
    std::size_t chunk = protocol::chunk_size;  // largest data value of one line
    unsigned window = 1;                       // requests in flight (stream mode)
    bool streaming = false;      // "stream" accepted: pipelined requests, "end" answers
    bool reasons = false;        // "fail" lines explain a failure before the close
    bool content_names = false;  // backgrounds are named by content_name
    int code_page = 0;           // the document's code page as the client named it; 0: none

    bool operator==(const link_terms&) const = default;
};

// ---- Client side ----

// What this client offers: everything it can do, with `code_page` (0: none named).
link_terms client_offer(int code_page);
std::string offer_text(const link_terms& offered);
// The terms of the server's "accept" value. A word the client did not offer, a value larger than
// offered, a chunk below 64 bytes or a malformed word raise stream_error.
link_terms accepted_terms(std::string_view answer, const link_terms& offered);

// ---- Server side ----

// The terms a server of this version accepts for `offer`: the words it knows, values clamped to
// its limits (chunk 64 to max_stream_chunk, window 1 to max_window and window * chunk at most
// max_window_bytes). A code page it does not know is not accepted; `unknown_code_page` then
// receives the number the client named (0 otherwise), so that a print can be refused.
link_terms server_terms(std::string_view offer, int& unknown_code_page);
std::string accept_text(const link_terms& accepted);

// ---- Images named by their content ----

// "sha256:" + 64 lower-case hex digits + ":" + size in bytes + ":" + last modification time in
// UTC as YYYYMMDDhhmmss.nnnnnnnnn. The digest and the size name the bytes; the time tells the
// client whether the file changed between naming and sending it.
struct content_name {
    std::string sha256;
    std::uint64_t size = 0;
    std::string time;
};

std::string format_content_name(const content_name& name);
// False when `text` is not a well-formed content name.
bool parse_content_name(std::string_view text, content_name& name);
// The cache key of the bytes a content name names: "sha256:" + digest + ":" + size.
std::string content_key(const content_name& name);

// Names the content of `file` (reads it whole). File-system failures raise as they come
// ("impossibile aprire file bitmap" when it cannot be read).
content_name name_file_content(const std::filesystem::path& file);
// The size and time of `file` now, in the content name's form, for checking that the file is
// still the one named (no digest).
content_name file_stamp(const std::filesystem::path& file);

}  // namespace dolm

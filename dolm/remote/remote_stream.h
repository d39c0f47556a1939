// Remote data streams: the print server reads the client's document and bitmap files and writes
// the client's output through ordinary standard streams whose buffer turns every refill and
// every flush into one request line and one answer line on the connection.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "dolm/base/protocol.h"

namespace dolm {

class sockstream;

// Stream buffer whose refills and flushes are exchanges with the client, on `carrier`:
// a flush sends the pending bytes (at most 64) as the value of a request keyed `name` and
// expects "ok"; a refill sends an empty request and takes the answer's value as the next chunk
// (an empty value is the end of the stream). Any other answer, none, or a chunk longer than
// protocol::chunk_size raises stream_error from the buffer operation. `name` must be a
// constant text; `carrier` must outlive the buffer. Used by one thread.
class remote_streambuf : public std::streambuf {
  public:
    remote_streambuf(const char* name, std::iostream& carrier);
    // Sends what is pending; errors are ignored.
    ~remote_streambuf() override;
    remote_streambuf(const remote_streambuf&) = delete;
    remote_streambuf& operator=(const remote_streambuf&) = delete;

    // Past `bytes` received in all, a refill raises std::runtime_error "documento troppo grande:
    // oltre <bytes> byte".
    void limit_input(std::uint64_t bytes) noexcept { limit_ = bytes; }

  protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;

  private:
    const char* name_;
    std::iostream& carrier_;
    std::uint64_t received_ = 0;
    std::uint64_t limit_ = ~std::uint64_t{0};
    char send_area_[protocol::chunk_size];
    char receive_[protocol::chunk_size];
};

// A named input stream of the client, read over `connection`.
class remote_istream : public std::istream {
  public:
    remote_istream(sockstream& connection, const char* name);
    ~remote_istream() override;
    void limit_input(std::uint64_t bytes) noexcept { buffer_.limit_input(bytes); }

  private:
    remote_streambuf buffer_;
};

// A named output stream of the client, written over `connection`. Its exchanges run on a carrier
// stream of its own over the connection's very buffer (same socket, untied, so a flush never
// re-enters itself). While it lives, `connection` is tied to it: every operation on the
// connection first sends this stream's pending bytes. Destruction sends them too (errors
// ignored) and unties the connection.
class remote_ostream : public std::ostream {
  public:
    remote_ostream(sockstream& connection, const char* name);
    ~remote_ostream() override;

  private:
    sockstream& connection_;
    std::iostream carrier_;  // declared before buffer_: the buffer flushes through it last
    remote_streambuf buffer_;
};

// The client's streams, by name. Not owned, except `owned`, which the entry holds itself (an
// opened bitmap file).
struct stream_entry {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::unique_ptr<std::istream> owned;
    unsigned reads_after_end = 0;  // read requests answered since the end was answered
    bool ended = false;            // the end of `in` (an empty chunk) was answered
};
using stream_table = std::map<std::string, stream_entry>;

// Answers a stream request of the print server from the client's table. Returns false when `key`
// names no entry (the caller answers some other way). Otherwise sets the answer and returns true:
// an empty value reads at most 64 bytes from the entry's input and answers "ok" with exactly
// those bytes (none at the end); a non-empty value is written whole to the entry's output and
// answered "ok" (also when that write fails: the client's own stream reports that); a read of an
// entry without input, or a write to one without output, is answered "error". Once the end of an
// input was answered, protocol::reads_after_end further reads are answered empty; the next one
// raises stream_error.
bool serve_stream_request(stream_table& table, const std::string& key, const std::string& value,
                          std::string& answer_key, std::string& answer_value);

}  // namespace dolm

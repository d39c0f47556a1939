// Remote data streams: the print server reads the client's document and bitmap files and writes
// the client's output through ordinary standard streams, whose buffers turn refills and flushes
// into requests on the connection; and the client's answers to those requests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "dolm/base/protocol.h"
#include "dolm/remote/negotiation.h"

namespace dolm {

class sockstream;

// The client's streams a print server reads or writes.
enum class stream_name { in, bitmap, out };
// The request key of a stream: "in", "bitmap" or "out".
const char* stream_key(stream_name name);

// The print server's side of the requests of one connection. Requests leave without waiting for
// their answers, and the client answers them in the order they were sent; the channel reads the
// answers in that order and hands each to what asked for it. How far it runs ahead is bounded:
//
// - reads ("in", "bitmap"): at most a window of chunks requested or received and not yet taken
//   per stream (the terms' window in the stream mode, protocol::read_ahead for a client of the
//   64-byte protocol), one request more for each chunk taken; once a stream's end has arrived
//   no further request for it leaves, and answers still due for it are dropped;
// - writes ("out"): at most a window of lines unanswered; before a write leaves, every read
//   answer still due is taken first (a client blocked writing answers would never read it);
// - calls ("bitmap-id", "bitmap-open"): one at a time, the caller waits for its answer.
//
// Memory: at most window * chunk bytes of answers are held per stream, whatever the client
// sends; every answer is checked against the terms (key, chunk size) as it is read, and anything
// else raises stream_error. The connection must outlive the channel. Used by one thread.
class request_channel {
  public:
    explicit request_channel(sockstream& connection);
    request_channel(const request_channel&) = delete;
    request_channel& operator=(const request_channel&) = delete;

    // The terms of the command that runs now. REQUIRES: nothing outstanding (settle() first).
    void set_terms(const link_terms& terms);
    const link_terms& terms() const { return terms_; }

    // Reading. restart() begins a stream afresh (a command's document, a newly opened bitmap
    // file): chunks of its previous reading are dropped, answers still due for it too.
    void restart(stream_name s);
    // The most chunks of `s` requested or held at once; 0 restores the default.
    void set_read_window(stream_name s, unsigned window);
    // Sends read requests of `s` up to its window now, without waiting.
    void prefetch(stream_name s);
    // The next chunk of `s`, waiting for it; false at the end of the stream. Raises stream_error
    // for a refused request, a malformed answer or the end of the connection.
    bool next_chunk(stream_name s, std::string& chunk);

    // Writing: sends `bytes` (1 to chunk bytes) as a write request of `s`, waiting only while the
    // window of unanswered writes is full. A refused write raises stream_error here or later.
    void write(stream_name s, std::string_view bytes);
    // Waits for the answer of every write; stream_error when one was refused or none came.
    void confirm_writes();
    // Sends what the connection holds for the client now (requests and writes are otherwise
    // sent in batches, at the latest when an answer is awaited).
    void send_pending();

    // One request whose answer the caller needs. False when the connection ended before it.
    bool call(const char* key, std::string_view value, std::string& answer_key,
              std::string& answer_value);

    // Reads and drops every answer still due. False when the connection ended instead.
    bool settle();

    // Called before a request other than a write leaves: pending output goes first.
    void set_before_request(std::function<void()> flush_output) {
        before_request_ = std::move(flush_output);
    }

  private:
    enum class kind : unsigned char { read, write, call };
    struct pending {
        kind what;
        stream_name stream;
        std::uint32_t generation;  // of the reading it belongs to
    };
    struct read_state {
        std::deque<std::string> chunks;
        unsigned in_flight = 0;  // requests of the current generation not answered yet
        unsigned window = 0;     // 0: the default
        std::uint32_t generation = 0;
        bool ended = false;
    };

    read_state& state(stream_name s) { return reads_[static_cast<std::size_t>(s)]; }
    unsigned read_window(stream_name s);
    void top_up(stream_name s);
    void send(const char* key, std::string_view value);
    // Reads the answer to the oldest request; false when the connection ended.
    bool receive_one();

    sockstream& connection_;
    link_terms terms_;
    std::deque<pending> outstanding_;
    read_state reads_[3];           // by stream_name
    unsigned reads_in_flight_ = 0;  // of every generation
    unsigned writes_in_flight_ = 0;
    unsigned unsent_requests_ = 0;  // written to the connection, not yet sent
    bool write_refused_ = false;
    bool call_answered_ = false;
    std::string call_key_, call_value_;
    std::string line_;  // reused for each request line
    std::function<void()> before_request_;
};

// Stream buffer over one client stream of a request_channel: refills take the channel's next
// chunk of that stream, flushes write the pending bytes (up to the terms' chunk size at the
// time) as one write request.
class remote_streambuf : public std::streambuf {
  public:
    remote_streambuf(request_channel& channel, stream_name name);
    // Sends what is pending; errors are ignored.
    ~remote_streambuf() override;
    remote_streambuf(const remote_streambuf&) = delete;
    remote_streambuf& operator=(const remote_streambuf&) = delete;
    // Reading: drops what is left of the current chunk and restarts the channel's stream.
    // Writing: sends what is pending and takes the chunk size of the terms now in force.
    void restart();
    // Reading: past `bytes` received in all, a refill raises std::runtime_error "documento
    // troppo grande: oltre <bytes> byte".
    void limit_input(std::uint64_t bytes) noexcept { limit_ = bytes; }

  protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;

  private:
    request_channel& channel_;
    stream_name name_;
    std::string chunk_;       // the chunk being read
    std::vector<char> area_;  // the send area
    std::uint64_t received_ = 0;
    std::uint64_t limit_ = ~std::uint64_t{0};
};

// A client's input stream read over a channel.
class remote_istream : public std::istream {
  public:
    remote_istream(request_channel& channel, stream_name name);
    ~remote_istream() override;
    // Reads the stream afresh, for the next command: state cleared, nothing left of the last.
    void restart();
    void limit_input(std::uint64_t bytes) noexcept { buffer_.limit_input(bytes); }

  private:
    remote_streambuf buffer_;
};

// A client's output stream written over a channel. Destruction sends what is pending (errors
// ignored).
class remote_ostream : public std::ostream {
  public:
    remote_ostream(request_channel& channel, stream_name name);
    ~remote_ostream() override;
    // Writes under the terms now in force, for the next command: state cleared.
    void restart();

  private:
    remote_streambuf buffer_;
};

// ---- The client's side ----

// The client's streams, by name. Not owned, except `owned`, which the entry holds itself (an
// opened bitmap file).
struct stream_entry {
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::unique_ptr<std::istream> owned;
    unsigned reads_after_end = 0;  // read requests answered since the end was answered
    bool ended = false;            // the end of `in` was answered
};
using stream_table = std::map<std::string, stream_entry>;

// Answers a stream request of the print server from the client's table. Returns false when `key`
// names no entry (the caller answers some other way). Otherwise sets the answer and returns true:
// an empty value reads at most terms.chunk bytes from the entry's input and answers "ok" with
// exactly those bytes (none at the end); a non-empty value is written whole to the entry's output
// and answered "ok" (also when that write fails: the client's own stream reports that); a read of
// an entry without input, or a write to one without output, is answered "error". In the stream
// mode the answer that reaches the end of the input is "end" (with the last bytes, when a read
// ends short or nothing follows them), and so is every later one; a write longer than the chunk
// size raises stream_error. Once the end of an input was answered, protocol::reads_after_end
// further reads are answered; the next one raises stream_error.
bool serve_stream_request(stream_table& table, const std::string& key, const std::string& value,
                          std::string& answer_key, std::string& answer_value,
                          const link_terms& terms = {});

}  // namespace dolm

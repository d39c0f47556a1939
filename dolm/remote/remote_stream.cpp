/*
 * Turns reads and writes on standard streams into request lines that run ahead of their answers,
 * and on the client's side answers such lines from a table of streams. A refill in
 * remote_streambuf goes through next_chunk and top_up, a full or flushed area through write, and
 * each request sent is noted in outstanding_. An answer does not say which request it belongs to,
 * so receive_one pairs it with the oldest entry there, and whichever method is waiting also files
 * answers meant for others. Between commands the order is settle, set_terms, then restart of the
 * streams, because answers are checked and areas sized by the terms in force.
 */
#include "dolm/remote/remote_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dolm/remote/message.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

const char* stream_key(stream_name name) {
    switch (name) {
        case stream_name::in:
            return protocol::in;
        case stream_name::bitmap:
            return protocol::bitmap;
        case stream_name::out:
            return protocol::out;
    }
    return protocol::in;
}

// ---- request_channel ----

request_channel::request_channel(sockstream& connection) : connection_(connection) {}

void request_channel::set_terms(const link_terms& terms) {
    terms_ = terms;
    // A refusal belongs to the command that wrote; left set, it would make the first write of the
    // next one fail.
    write_refused_ = false;
}

void request_channel::restart(stream_name s) {
    read_state& st = state(s);
    st.chunks.clear();
    st.in_flight = 0;
    st.ended = false;
    // Requests already sent cannot be recalled. With 3 unanswered, in_flight drops to 0 but
    // reads_in_flight_ stays 3, and the new generation lets receive_one recognise those answers as
    // stale.
    ++st.generation;
}

void request_channel::set_read_window(stream_name s, unsigned window) {
    state(s).window = window;
}

unsigned request_channel::read_window(stream_name s) {
    const unsigned window = state(s).window;
    if (window != 0) return window;
    return terms_.streaming ? terms_.window : protocol::read_ahead;
}

void request_channel::send(const char* key, std::string_view value) {
    line_.assign(key);
    line_ += ':';
    line_ += escape_value(value);
    line_ += '\n';
    const auto size = static_cast<std::streamsize>(line_.size());
    // The socket's buffer raises its own errors; a short write is a stream that cannot go on.
    if (connection_.rdbuf()->sputn(line_.data(), size) != size) throw stream_error();
}

void request_channel::send_pending() {
    connection_.rdbuf()->pubsync();
    unsent_requests_ = 0;
}

void request_channel::top_up(stream_name s) {
    read_state& st = state(s);
    const unsigned window = read_window(s);
    const auto held = [&st] { return st.in_flight + static_cast<unsigned>(st.chunks.size()); };
    if (st.ended || held() >= window) return;
    // The hook can end up in write, which takes every read answer due, so ended, held() and
    // in_flight are looked at again after it.
    if (before_request_) before_request_();  // may take answers that are due
    if (st.ended) return;
    const bool idle = st.in_flight == 0;
    // Chunks waiting to be taken count against the window too: with a window of 8, 2 requests in
    // flight and 3 chunks held, n runs from 5 to 7 and three requests go out.
    for (unsigned n = held(); n < window; ++n) {
        send(stream_key(s), {});
        outstanding_.push_back({kind::read, s, st.generation});
        ++st.in_flight;
        ++reads_in_flight_;
        ++unsent_requests_;
    }
    // A request for every chunk taken keeps the window full, but they leave together: at the
    // latest when this side waits for an answer (the socket sends what it holds first), sooner
    // when half a window has gathered or nothing was in flight.
    if (idle || unsent_requests_ >= std::max(1u, window / 2)) send_pending();
}

void request_channel::prefetch(stream_name s) {
    top_up(s);
    // top_up may leave a small batch in the socket's buffer, and here no wait for an answer
    // follows to push it out.
    send_pending();
}

bool request_channel::next_chunk(stream_name s, std::string& chunk) {
    read_state& st = state(s);
    for (;;) {
        if (!st.chunks.empty()) {
            chunk = std::move(st.chunks.front());
            st.chunks.pop_front();
            top_up(s);
            return true;
        }
        // Checked after the chunks, because the end can be known while chunks received before it
        // are still queued.
        if (st.ended) return false;
        top_up(s);
        // The oldest answer may be for another stream, a write or an earlier generation, hence the
        // loop.
        if (!receive_one()) throw stream_error();
    }
}

void request_channel::write(stream_name s, std::string_view bytes) {
    if (write_refused_) throw stream_error();
    // A client that is blocked sending answers to reads would never read this line.
    while (reads_in_flight_ > 0) {
        if (!receive_one()) throw stream_error();
    }
    send(stream_key(s), bytes);
    outstanding_.push_back({kind::write, s, 0});
    ++writes_in_flight_;
    const unsigned window = terms_.streaming ? terms_.window : protocol::read_ahead;
    // With a window of 8, the eighth unanswered write waits here for one answer, so at most 7 are
    // unanswered on return.
    while (writes_in_flight_ >= window) {
        if (!receive_one()) throw stream_error();
    }
    // The refusal may concern an earlier line than the one just sent, whose own answer can still
    // be due.
    if (write_refused_) throw stream_error();
}

void request_channel::confirm_writes() {
    send_pending();
    while (writes_in_flight_ > 0) {
        if (!receive_one()) throw stream_error();
    }
    if (write_refused_) throw stream_error();
}

bool request_channel::call(const char* key, std::string_view value, std::string& answer_key,
                           std::string& answer_value) {
    if (before_request_) before_request_();
    send(key, value);
    // The stream and generation are fillers: receive_one does not look at them for a call.
    outstanding_.push_back({kind::call, stream_name::in, 0});
    send_pending();
    call_answered_ = false;
    while (!call_answered_) {
        // Answers to earlier reads and writes come first and are filed on the way.
        if (!receive_one()) return false;
    }
    answer_key = std::move(call_key_);
    answer_value = std::move(call_value_);
    return true;
}

bool request_channel::settle() {
    while (!outstanding_.empty()) {
        if (!receive_one()) return false;
    }
    return true;
}

bool request_channel::receive_one() {
    std::string key, value;
    if (!read_message(connection_, key, value)) return false;
    // Needs a non-empty outstanding_: a line nobody asked for has no entry to be paired with.
    const pending p = outstanding_.front();
    outstanding_.pop_front();
    switch (p.what) {
        case kind::read: {
            --reads_in_flight_;
            const bool last = terms_.streaming && key == protocol::end;
            if ((key != protocol::ok && !last) || value.size() > terms_.chunk) {
                throw stream_error();
            }
            read_state& st = state(p.stream);
            // restart has already zeroed in_flight, so lowering it for a stale answer would wrap
            // the unsigned count.
            if (p.generation != st.generation) break;  // its reading was restarted
            --st.in_flight;
            if (st.ended) {
                // Past the end the stream mode answers nothing but the end again.
                if (terms_.streaming && !value.empty()) throw stream_error();
                break;
            }
            // An "end" that carries bytes both ends the stream and queues a last chunk. Empty
            // values are not queued, so underflow can count on at least one byte in each chunk.
            st.ended = last || value.empty();
            if (!value.empty()) st.chunks.push_back(std::move(value));
            break;
        }
        case kind::write:
            --writes_in_flight_;
            // Recorded rather than thrown, since the caller may be waiting for something else;
            // write and confirm_writes raise it.
            if (key != protocol::ok) write_refused_ = true;
            break;
        case kind::call:
            call_key_ = std::move(key);
            call_value_ = std::move(value);
            call_answered_ = true;
            break;
    }
    return true;
}

// ---- streams ----

remote_streambuf::remote_streambuf(request_channel& channel, stream_name name)
    : channel_(channel), name_(name) {}

remote_streambuf::~remote_streambuf() {
    try {
        // An exception leaving a destructor would end the program, and overflow can throw through
        // the channel's write.
        overflow(traits_type::eof());
    } catch (...) {
        // The connection is gone or the client refused; nothing more can be delivered.
    }
}

// Serves the first character, a full area and, with eof, a flush. With a chunk of 64 the 65th
// character sends the first 64 as one request and then becomes the first byte of the emptied area.
remote_streambuf::int_type remote_streambuf::overflow(int_type c) {
    if (pbase() != nullptr && pptr() > pbase()) {
        const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        // Empty the area first: a failed write must not send the same bytes again later.
        setp(area_.data(), area_.data() + area_.size());
        channel_.write(name_, pending);
    }
    // The area holds one chunk of the terms in force, which change between commands only.
    if (area_.size() != channel_.terms().chunk) area_.resize(channel_.terms().chunk);
    // Resizing may move the storage, so the pointers are set again; storing c below needs a chunk
    // size of at least 1.
    setp(area_.data(), area_.data() + area_.size());
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

remote_streambuf::int_type remote_streambuf::underflow() {
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // next_chunk replaces chunk_, so the old pointers must go first; at the end or on an exception
    // the buffer is then simply empty.
    setg(nullptr, nullptr, nullptr);
    if (!channel_.next_chunk(name_, chunk_)) return traits_type::eof();
    received_ += chunk_.size();
    // Tested before the chunk is exposed: with a limit of 100, chunks of 64 and 36 bytes pass,
    // while a second one of 64 makes 128 and none of it is read.
    if (received_ > limit_) {
        throw std::runtime_error("documento troppo grande: oltre " + std::to_string(limit_) +
                                 " byte");
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(*gptr());
}

void remote_streambuf::restart() {
    if (name_ == stream_name::out) {
        overflow(traits_type::eof());  // sends what is pending and sizes the area afresh
        return;
    }
    setg(nullptr, nullptr, nullptr);
    channel_.restart(name_);
}

int remote_streambuf::sync() {
    overflow(traits_type::eof());
    // A flush delivers: what was written leaves now, without waiting for its answers.
    if (name_ == stream_name::out) channel_.send_pending();
    return 0;
}

remote_istream::remote_istream(request_channel& channel, stream_name name)
    : std::istream(nullptr), buffer_(channel, name) {
    // The base is built before buffer_ exists, so it starts with a null buffer and badbit set;
    // attaching the real buffer clears that state.
    rdbuf(&buffer_);
}

remote_istream::~remote_istream() = default;

void remote_istream::restart() {
    buffer_.restart();
    // Reaching the end leaves eofbit set, and with it later reads would fail without asking the
    // buffer.
    clear();
}

remote_ostream::remote_ostream(request_channel& channel, stream_name name)
    : std::ostream(nullptr), buffer_(channel, name) {
    rdbuf(&buffer_);
}

remote_ostream::~remote_ostream() = default;

void remote_ostream::restart() {
    buffer_.restart();
    clear();
}

// ---- client side ----

bool serve_stream_request(stream_table& table, const std::string& key, const std::string& value,
                          std::string& answer_key, std::string& answer_value,
                          const link_terms& terms) {
    const auto found = table.find(key);
    if (found == table.end()) return false;
    stream_entry& entry = found->second;
    answer_key = protocol::ok;
    answer_value.clear();
    if (value.empty()) {
        if (entry.in == nullptr) {
            answer_key = protocol::error;
        } else if (entry.ended) {
            // A server running ahead has sent requests before it learns of the end: with a window
            // of 4 and a one-chunk document, three more reads arrive here.
            if (++entry.reads_after_end > protocol::reads_after_end) throw stream_error();
            if (terms.streaming) answer_key = protocol::end;
        } else {
            answer_value.resize(terms.chunk);
            entry.in->read(answer_value.data(), static_cast<std::streamsize>(terms.chunk));
            answer_value.resize(static_cast<std::size_t>(entry.in->gcount()));
            // In the 64-byte protocol a short answer is not the end, an empty one is: 100 bytes go
            // out as 64, 36 and 0. In the stream mode with the same chunk size they go as "ok"
            // with 64 and "end" with 36, and 128 bytes as two whole chunks, the second marked
            // "end" because peek finds nothing more.
            if (!terms.streaming) {
                entry.ended = answer_value.empty();
            } else if (answer_value.size() < terms.chunk ||
                       std::char_traits<char>::eq_int_type(entry.in->peek(),
                                                           std::char_traits<char>::eof())) {
                // A read that ends short, or nothing after a whole one: these are the last bytes.
                entry.ended = true;
                answer_key = protocol::end;
            }
        }
    } else {
        if (terms.streaming && value.size() > terms.chunk) throw stream_error();
        if (entry.out == nullptr) {
            answer_key = protocol::error;
        } else {
            entry.out->write(value.data(), static_cast<std::streamsize>(value.size()));
        }
    }
    return true;
}

}  // namespace dolm

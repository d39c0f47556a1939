#include "dolm/remote/remote_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "dolm/remote/message.h"
#include "dolm/remote/sockstream.h"

namespace dolm {

namespace {

// One exchange on `carrier`: the request line, then its answer, which must be "ok".
void exchange(std::iostream& carrier, const char* name, std::string_view value,
              std::string& answer) {
    write_message(carrier, name, value);
    std::string key;
    if (!read_message(carrier, key, answer) || key != protocol::ok) throw stream_error();
}

}  // namespace

remote_streambuf::remote_streambuf(const char* name, std::iostream& carrier)
    : name_(name), carrier_(carrier) {}

remote_streambuf::~remote_streambuf() {
    try {
        overflow(traits_type::eof());
    } catch (...) {
        // The connection is gone or the client refused; nothing more can be delivered.
    }
}

remote_streambuf::int_type remote_streambuf::overflow(int_type c) {
    if (pbase() != nullptr && pptr() > pbase()) {
        const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        // Empty the area first: a failed exchange must not send the same bytes again later.
        setp(send_area_, send_area_ + sizeof send_area_);
        std::string answer;
        exchange(carrier_, name_, pending, answer);
    }
    setp(send_area_, send_area_ + sizeof send_area_);
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

remote_streambuf::int_type remote_streambuf::underflow() {
    sync();
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::string chunk;
    exchange(carrier_, name_, {}, chunk);
    if (chunk.empty()) return traits_type::eof();
    // The client reads at most one chunk per answer: more is not the protocol.
    if (chunk.size() > sizeof receive_) throw stream_error();
    received_ += chunk.size();
    if (received_ > limit_) {
        throw std::runtime_error("documento troppo grande: oltre " + std::to_string(limit_) +
                                 " byte");
    }
    std::memcpy(receive_, chunk.data(), chunk.size());
    setg(receive_, receive_, receive_ + chunk.size());
    return traits_type::to_int_type(*gptr());
}

int remote_streambuf::sync() {
    overflow(traits_type::eof());
    return 0;
}

remote_istream::remote_istream(sockstream& connection, const char* name)
    : std::istream(nullptr), buffer_(name, connection) {
    rdbuf(&buffer_);
}

remote_istream::~remote_istream() = default;

remote_ostream::remote_ostream(sockstream& connection, const char* name)
    : std::ostream(nullptr),
      connection_(connection),
      carrier_(&connection.buffer()),
      buffer_(name, carrier_) {
    rdbuf(&buffer_);
    connection_.tie(this);
}

remote_ostream::~remote_ostream() {
    if (connection_.tie() == this) connection_.tie(nullptr);
}

bool serve_stream_request(stream_table& table, const std::string& key, const std::string& value,
                          std::string& answer_key, std::string& answer_value) {
    const auto found = table.find(key);
    if (found == table.end()) return false;
    stream_entry& entry = found->second;
    answer_key = protocol::ok;
    answer_value.clear();
    if (value.empty()) {
        if (entry.in == nullptr) {
            answer_key = protocol::error;
        } else if (entry.ended) {
            if (++entry.reads_after_end > protocol::reads_after_end) throw stream_error();
        } else {
            char chunk[protocol::chunk_size];
            entry.in->read(chunk, sizeof chunk);
            answer_value.assign(chunk, static_cast<std::size_t>(entry.in->gcount()));
            entry.ended = answer_value.empty();
        }
    } else {
        if (entry.out == nullptr) {
            answer_key = protocol::error;
        } else {
            entry.out->write(value.data(), static_cast<std::streamsize>(value.size()));
        }
    }
    return true;
}

}  // namespace dolm

/*
 * Moves bytes between the standard get and put pointers and socket_. overflow is the one place
 * that empties the send area: sync, underflow, large writes and the destructor all go through it.
 * Both areas start with null pointers, so the first write or read sets them up.
 */
#include "dolm/remote/sockstream.h"

#include <cstring>

namespace dolm {

sockstreambuf::~sockstreambuf() {
    try {
        overflow(traits_type::eof());
    } catch (...) {
        // A peer that went away cannot take the rest; the socket is closed below regardless.
    }
    socket_.close();
}

// Given end of file it only flushes; otherwise `c` becomes the first byte of the emptied area. The
// 0 returned for a flush differs from eof, so it reads as success.
sockstreambuf::int_type sockstreambuf::overflow(int_type c) {
    if (pbase() != nullptr && pptr() > pbase()) {
        const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
        // Empty the area before sending, so a failed send never sends the same bytes twice.
        setp(send_area_, send_area_ + area_size);
        socket_.send(send_area_, pending);
    }
    setp(send_area_, send_area_ + area_size);
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

sockstreambuf::int_type sockstreambuf::underflow() {
    sync();
    if (gptr() != nullptr && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::size_t got = socket_.receive(receive_area_, area_size);
    if (got == 0) return traits_type::eof();
    setg(receive_area_, receive_area_, receive_area_ + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize sockstreambuf::xsputn(const char_type* s, std::streamsize n) {
    const auto size = static_cast<std::size_t>(n);
    if (pptr() != nullptr && static_cast<std::size_t>(epptr() - pptr()) >= size) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(n));
        return n;
    }
    if (size < area_size) return std::streambuf::xsputn(s, n);
    overflow(traits_type::eof());
    socket_.send(s, size);
    return n;
}

// With "ab", a line feed and "cd" in the area, the first call appends "ab" and returns true; the
// next appends "cd" and returns false.
bool sockstreambuf::take_line_part(std::string& line) {
    char* const begin = gptr();
    if (begin == nullptr || begin == egptr()) return false;
    const auto size = static_cast<std::size_t>(egptr() - begin);
    char* const feed = static_cast<char*>(std::memchr(begin, '\n', size));
    char* const end = feed != nullptr ? feed : egptr();
    line.append(begin, end);
    setg(eback(), feed != nullptr ? feed + 1 : egptr(), egptr());
    return feed != nullptr;
}

int sockstreambuf::sync() {
    overflow(traits_type::eof());
    return 0;
}

sockstream::sockstream() : std::iostream(nullptr) {
    // buffer_ is built after the iostream base, hence the null pointer above; setting it here also
    // clears the bad state that null left.
    rdbuf(&buffer_);
}

sockstream::~sockstream() = default;

}  // namespace dolm

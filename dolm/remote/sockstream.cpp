#include "dolm/remote/sockstream.h"

namespace dolm {

sockstreambuf::~sockstreambuf() {
    try {
        overflow(traits_type::eof());
    } catch (...) {
        // A peer that went away cannot take the rest; the socket is closed below regardless.
    }
    socket_.close();
}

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

int sockstreambuf::sync() {
    overflow(traits_type::eof());
    return 0;
}

sockstream::sockstream() : std::iostream(nullptr) {
    rdbuf(&buffer_);
}

sockstream::~sockstream() = default;

}  // namespace dolm

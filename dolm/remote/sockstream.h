// A buffered bidirectional stream over one connected TCP socket.
#pragma once

#include <iostream>
#include <streambuf>

#include "dolm/platform/socket_handle.h"

namespace dolm {

// Stream buffer over a connected socket, with a 256-byte receive area and a 256-byte send area
// inside the object. Bytes leave when the send area is full, on sync (flush), before every read
// that needs fresh input (so a request is always sent before its answer is awaited), and when the
// buffer is destroyed. Socket failures raise socket_error from the buffer operations; the
// standard stream layer turns them into a bad stream, direct buffer users see them.
// Used by one thread at a time.
class sockstreambuf : public std::streambuf {
  public:
    static constexpr std::size_t area_size = 256;

    sockstreambuf() = default;
    // Sends what is pending (errors ignored), then closes the socket.
    ~sockstreambuf() override;

    socket_handle& socket() noexcept { return socket_; }

  protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;

  private:
    socket_handle socket_;
    char receive_area_[area_size];
    char send_area_[area_size];
};

// The stream that owns one sockstreambuf. Made unconnected; its socket is obtained once, by
// connecting (client) or accepting (server) through socket(). Destruction flushes and closes.
class sockstream : public std::iostream {
  public:
    sockstream();
    ~sockstream() override;
    sockstream(const sockstream&) = delete;
    sockstream& operator=(const sockstream&) = delete;

    socket_handle& socket() noexcept { return buffer_.socket(); }
    sockstreambuf& buffer() noexcept { return buffer_; }

  private:
    sockstreambuf buffer_;
};

}  // namespace dolm

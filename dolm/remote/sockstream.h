// A buffered bidirectional stream over one connected TCP socket.
#pragma once

#include <iostream>
#include <streambuf>
#include <string>

#include "dolm/platform/socket_handle.h"

namespace dolm {

// Stream buffer over a connected socket, with a receive area and a send area of 16 KiB each
// inside the object. Bytes leave when the send area is full, on sync (flush), before every read
// that needs fresh input (so a request is always sent before its answer is awaited), and when the
// buffer is destroyed; a block larger than the send area leaves in one send after what is
// pending. Socket failures raise socket_error from the buffer operations; the standard stream
// layer turns them into a bad stream, direct buffer users see them. Used by one thread at a time.
class sockstreambuf : public std::streambuf {
  public:
    static constexpr std::size_t area_size = 16 * 1024;

    sockstreambuf() = default;
    // Sends what is pending (errors ignored), then closes the socket.
    ~sockstreambuf() override;

    socket_handle& socket() noexcept { return socket_; }

    // Moves what the receive area holds up to the next line feed to the end of `line`; the line
    // feed is consumed and not kept. True when one was found; false when the area ran out first
    // (nothing is received here: sgetc() refills it).
    bool take_line_part(std::string& line);

  protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int sync() override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;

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

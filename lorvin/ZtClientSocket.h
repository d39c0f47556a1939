// ZtClientSocket: the viewer's TCP client for a document source, with its line reader.
//
// The viewer never sends. recvline takes one byte per receive call, so nothing after a line's end
// is read from the connection and the socket can pass from the opening code to the worker
// thread between two lines without losing data.
//
// Thread-safety: one thread at a time uses connect/recvline; Shutdown may be called from any
// thread while another is blocked in recvline, which then sees the connection end.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

class ZtClientSocket {
  public:
    // A line longer than this is refused as a receive error, so a source that never ends a line
    // cannot exhaust the viewer's memory.
    static constexpr std::size_t kMaxLine = std::size_t{64} << 20;
    // A connection not made within this time (ms) counts as refused; tests shorten it.
    static inline int ConnectTimeoutMs = 10000;

    ZtClientSocket();
    ~ZtClientSocket();  // closes the connection
    ZtClientSocket(const ZtClientSocket&) = delete;
    ZtClientSocket& operator=(const ZtClientSocket&) = delete;

    // Connects to host (a dotted IPv4 address, else a host name resolved to its first IPv4
    // address) and port. Closes an open connection first. False when the name cannot be
    // resolved, the socket cannot be made, or the connection fails or is not made within
    // ConnectTimeoutMs.
    bool connect(const std::string& host, int port);

    // Reads one line: LF ends it and is not stored, CR is dropped anywhere. False when the
    // connection ended before any byte of a line; a last line without LF is returned. Throws
    // std::runtime_error "ZtClientSocket::recvline : stringa non terminata" when a receive fails,
    // no connection is open, the receive time-out expires or the line exceeds kMaxLine.
    bool recvline(std::string& line);

    // Bounds each receive to ms milliseconds (0: wait forever, the default).
    void SetReceiveTimeout(int ms);

    // Shuts the connection down for reading; a blocked recvline returns.
    void Shutdown();

    bool IsOpen() const;

    // Closes the connection (idempotent).
    void Close();

  private:
    mutable std::mutex m_mutex;  // guards m_socket against Shutdown racing Close
    int m_socket = -1;
};

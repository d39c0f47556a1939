// ZtClientSocket: the viewer's TCP client for a document source, with its line reader.
//
// The viewer never sends. Bytes are received in blocks and cut into lines by the socket rule of
// ZtLineSplitter (LF ends a line, CR is dropped anywhere). Every wait (connecting, receiving) can
// be ended at once from another thread by Cancel, so a worker blocked on a silent source can be
// stopped, and each can be bounded by a deadline.
//
// Thread-safety: one thread at a time uses connect and the readers; Cancel may be called from
// any thread at any time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "lorvin/model/ZtLineSplitter.h"

class ZtClientSocket {
  public:
    using Clock = std::chrono::steady_clock;
    // No deadline.
    static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

    ZtClientSocket();
    ~ZtClientSocket();  // closes the connection
    ZtClientSocket(const ZtClientSocket&) = delete;
    ZtClientSocket& operator=(const ZtClientSocket&) = delete;

    // Connects to host (a dotted IPv4 address, else a host name resolved to its first IPv4
    // address) and port. Closes an open connection first. False when the name cannot be
    // resolved, the socket cannot be made, the connection fails or is not made within
    // timeoutMs, or Cancel was called; ConnectError() then tells why, for the user.
    bool connect(const std::string& host, int port, int timeoutMs = 10000);
    const std::string& ConnectError() const { return m_connectError; }

    // Reads one line (without its line end) of at most maxBytes. False when the connection
    // ended, or Cancel was called, before any byte of a line; a last line without LF is
    // returned. Throws std::runtime_error "ZtClientSocket::recvline : stringa non terminata"
    // when a receive fails, no connection is open, the deadline passes or the line is longer.
    bool recvline(std::string& line, std::size_t maxBytes = ZtMaxLineBytes,
                  Clock::time_point deadline = kNoDeadline);

    // As recvline, but takes every further line already received too (at least one): the lines
    // a source sent together cross to the window together.
    bool recvlines(std::vector<std::string>& lines, std::size_t maxBytes = ZtMaxLineBytes);

    // Ends every wait of this socket, now and later: they return as at the connection's end.
    void Cancel();

    bool IsOpen() const { return m_socket >= 0; }

    // Closes the connection (idempotent).
    void Close();

  private:
    // Waits until the socket is readable (or writable), the deadline passes (false) or Cancel is
    // called (false, m_cancelled set).
    bool Wait(short events, Clock::time_point deadline);
    // Receives one block into the splitter; false at the connection's end or on Cancel.
    bool Receive(Clock::time_point deadline);
    // The next line from the splitter, receiving as needed.
    bool NextLine(std::string& line, std::size_t maxBytes, Clock::time_point deadline);

    int m_socket = -1;
    int m_cancel = -1;  // an event descriptor: readable once Cancel was called
    bool m_ended = false;
    std::string m_connectError;
    ZtLineSplitter m_lines{ZtLineRule::socket};
};

// TCP endpoints and the owner of one socket: IPv4, blocking sockets only.
//
// Endpoints stay texts (host, port) until a socket is bound or connected; resolve_host and
// resolve_port turn them into an address and a port in network byte order. Every failing socket
// call raises socket_error carrying the call's name and the system's error number (errno), or,
// for the resolver, its own code and text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dolm {

// The system's socket handle (a file descriptor; on Windows a SOCKET); invalid_socket means none.
#ifdef _WIN32
using native_socket = std::uintptr_t;
inline constexpr native_socket invalid_socket = ~native_socket{0};
#else
using native_socket = int;
inline constexpr native_socket invalid_socket = -1;
#endif

// A dotted IPv4 address is taken as it is; any other text is looked up as a host name and the
// first IPv4 address of the answer is used. Returns the address in network byte order.
// Failure raises socket_error "gethostbyname" with the resolver's code and text.
std::uint32_t resolve_host(const std::string& host);

// A text with leading decimal digits is a port number (port_number in port_number.h: outside
// 1..65535 raises std::runtime_error); any other text is looked up as a service name for any
// protocol. Returns the port in network byte order. An unknown service name raises socket_error
// "getservbyname".
std::uint16_t resolve_port(const std::string& port);

// Owns one socket or none. Not copyable; movable. Used by one thread at a time.
// Every socket it adopts gets linger on with time 0: closing it resets the connection at once.
// Its sends leave at once (no delay for small segments): both sides write whole lines or
// batches of them and then flush, so nothing is gained by holding a segment back.
class socket_handle {
  public:
    socket_handle() noexcept = default;
    ~socket_handle();
    socket_handle(const socket_handle&) = delete;
    socket_handle& operator=(const socket_handle&) = delete;
    socket_handle(socket_handle&& other) noexcept;
    socket_handle& operator=(socket_handle&& other) noexcept;

    // Takes ownership of `handle`, returned by the socket call named `call`. An invalid handle
    // raises socket_error named `call` (with the current errno). Otherwise closes the handle held
    // so far, keeps the new one and sets zero linger on it ("setsockopt" on failure).
    void adopt(native_socket handle, const char* call);

    // Creates a TCP socket ("socket"), binds it to host:port ("bind") and listens with the
    // largest backlog the system allows ("listen").
    void listen(const std::string& host, const std::string& port);
    // As listen, with the address and port already resolved (network byte order). Port 0 asks
    // the system for a free port; local_port tells which one it chose.
    void listen_on(std::uint32_t address, std::uint16_t port);
    // Creates a TCP socket and connects it to host:port ("connect"); blocks, no time-out.
    void connect(const std::string& host, const std::string& port);
    // Accepts one connection on `listening` and adopts it ("accept"). `peer`, when given,
    // receives the peer's IPv4 address in network byte order as the system gave it with the
    // connection (0 when it was not IPv4), so it is known even when the peer has reset since.
    void accept(socket_handle& listening, std::uint32_t* peer = nullptr);

    // Limits every later receive and send to `limit` of silence from the peer; 0 means no limit
    // (the default). Failure raises "setsockopt".
    void set_timeout(std::chrono::milliseconds limit);

    // One receive call of at most `size` bytes: the number received, 0 when the peer has closed
    // the connection. Failure raises "recv"; a receive that waited past the time-out raises
    // "recv" with ETIMEDOUT.
    std::size_t receive(char* buffer, std::size_t size);
    // Sends the whole block (a closed peer is an error, never a signal).
    // Failure raises "send"; a peer that takes nothing for longer than the time-out raises "send"
    // with ETIMEDOUT.
    void send(const char* data, std::size_t size);
    // Waits up to `timeout` until a receive or accept would not block; false on time-out.
    // Failure raises "poll".
    bool wait_readable(std::chrono::milliseconds timeout);

    // Ends this side's sending (the peer reads the end of the stream after what was sent);
    // receiving goes on. Errors are ignored.
    void shutdown_send() noexcept;
    // Closes the held socket, if any; holds none afterwards. Never fails.
    void close() noexcept;
    native_socket native() const noexcept { return handle_; }
    bool is_open() const noexcept { return handle_ != invalid_socket; }
    // The local port of a bound socket, in host byte order. Failure raises "getsockname".
    std::uint16_t local_port() const;

  private:
    native_socket handle_ = invalid_socket;
};

}  // namespace dolm

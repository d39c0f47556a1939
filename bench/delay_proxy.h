// A TCP proxy on 127.0.0.1 that delays every byte by a fixed time in each direction: a link with
// a round trip of twice the delay and loopback bandwidth, for benchmarks of the remote protocol.
//
// Each accepted connection is joined to a new connection to the target. Bytes read from one side
// are written to the other once `delay` has passed since they were read; at most 8 MiB wait in
// each direction (a window as large as a wide-area link's), after which the proxy stops reading
// that side and TCP slows the sender. An end of stream is passed on after the same delay
// (shutdown), and a reset as a reset. Connections are served on threads of their own; the
// destructor ends them all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class delay_proxy {
  public:
    delay_proxy(const std::string& target_port, std::chrono::microseconds delay);
    ~delay_proxy();
    delay_proxy(const delay_proxy&) = delete;
    delay_proxy& operator=(const delay_proxy&) = delete;

    std::string port() const { return port_; }

  private:
    struct joint;
    void accept_loop();

    std::string target_port_;
    std::chrono::microseconds delay_;
    int listen_fd_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::shared_ptr<joint>> joints_;
    std::thread thread_;
};

// A plain TCP copy of `bytes` to a receiver on 127.0.0.1 through `port` (a proxy in front of
// copy_receiver): connect, send everything, end the stream, wait for the receiver's one-byte
// acknowledgement that it read all of it. Returns the seconds from connect to acknowledgement.
double plain_copy(const std::string& port, const std::string& bytes);

// The receiving end of plain_copy: reads each connection to its end, counts the bytes, answers
// one byte. Runs until destroyed.
class copy_receiver {
  public:
    copy_receiver();
    ~copy_receiver();
    copy_receiver(const copy_receiver&) = delete;
    copy_receiver& operator=(const copy_receiver&) = delete;
    std::string port() const { return port_; }

  private:
    int listen_fd_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace bench

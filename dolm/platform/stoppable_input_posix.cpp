/*
 * Refills a 64 KiB buffer from standard input, each time waiting on the input and the stop event
 * together, so the read starts only once the wait has reported input.
 */
#include "dolm/platform/stoppable_input.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "dolm/platform/stop_event.h"

namespace dolm {

stoppable_input::stoppable_input(stop_event& stop) : stop_(stop), buffer_(1 << 16) {}

stoppable_input::int_type stoppable_input::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
        // A set event wins only when no input waits: what has arrived is read first.
        if (!stop_.wait_readable(STDIN_FILENO)) return traits_type::eof();
        const ssize_t count = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
        // Neither error ends the stream: going back to the wait, and not straight to read, keeps
        // the stop event observed.
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count < 0) throw std::runtime_error("impossibile leggere il documento");
        if (count == 0) return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
        return traits_type::to_int_type(*gptr());
    }
}

}  // namespace dolm

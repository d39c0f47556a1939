/*
 * Turns stop signals into a write on the stop event's descriptor. The constructor publishes the
 * descriptor, then installs one action per signal and counts them. The destructor, or a
 * constructor that fails midway, puts the counted actions back in reverse order and only then
 * withdraws the descriptor.
 */
#include "dolm/platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "dolm/platform/errors.h"
#include "dolm/platform/stop_event.h"

namespace dolm {

namespace {

// The event descriptor the handler writes to, published before any handler is installed.
std::atomic<int> published_fd{-1};

extern "C" void on_stop_signal(int) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    const int fd = published_fd.load();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
    }
    errno = saved_errno;
}

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

}  // namespace

struct stop_signals::saved {
    struct sigaction previous[sizeof handled / sizeof handled[0]];
    // previous[i] belongs to handled[i], and only the first `installed` entries are filled.
    int installed = 0;
};

stop_signals::stop_signals(stop_event& event, bool hangup_stops)
    : saved_(std::make_unique<saved>()) {
    published_fd.store(event.native());
    for (const int sig : handled) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        const bool stops = sig == SIGINT || sig == SIGTERM || (sig == SIGHUP && hangup_stops);
        action.sa_handler = stops ? on_stop_signal : SIG_IGN;
        if (sigaction(sig, &action, &saved_->previous[saved_->installed]) != 0) {
            // Kept before restore(), whose own sigaction calls may change errno. A throwing
            // constructor gets no destructor call, so the undo happens here.
            const int error = errno;
            restore();
            throw windows_error("sigaction", error);
        }
        ++saved_->installed;
    }
}

stop_signals::~stop_signals() {
    restore();
}

void stop_signals::restore() noexcept {
    while (saved_->installed > 0) {
        --saved_->installed;
        sigaction(handled[saved_->installed], &saved_->previous[saved_->installed], nullptr);
    }
    published_fd.store(-1);
}

}  // namespace dolm

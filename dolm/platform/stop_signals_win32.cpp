// The console control events that ask a server to stop: Ctrl+C, Ctrl+Break, closing the
// console, and (for a console server) the user's logoff and the system's shutdown.
#include <windows.h>

#include <atomic>

#include "dolm/platform/errors.h"
#include "dolm/platform/stop_event.h"
#include "dolm/platform/stop_signals.h"

namespace dolm {

namespace {

// Published before the handler is installed; the handler runs on a thread of the system's.
std::atomic<HANDLE> published_event{nullptr};
std::atomic<bool> logoff_stops{true};

BOOL WINAPI on_console_control(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (!logoff_stops.load()) return FALSE;
            break;
        default:
            return FALSE;
    }
    HANDLE event = published_event.load();
    if (event != nullptr) SetEvent(event);
    return TRUE;
}

}  // namespace

struct stop_signals::saved {};

stop_signals::stop_signals(stop_event& event, bool hangup_stops)
    : saved_(std::make_unique<saved>()) {
    published_event.store(static_cast<HANDLE>(event.native()));
    logoff_stops.store(hangup_stops);
    if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
        const DWORD error = GetLastError();
        published_event.store(nullptr);
        throw windows_error("SetConsoleCtrlHandler", error);
    }
}

stop_signals::~stop_signals() {
    restore();
}

void stop_signals::restore() noexcept {
    SetConsoleCtrlHandler(on_console_control, FALSE);
    published_event.store(nullptr);
}

}  // namespace dolm

// The stop event as a named kernel event: manual reset, created not set. Another process opens
// it by name with the right to set it (OpenEvent), which the event's default security grants
// to its owner and to administrators.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <chrono>

#include "dolm/platform/errors.h"
#include "dolm/platform/stop_event.h"

namespace dolm {

stop_event::stop_event(const std::string& name) {
    handle_ = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (handle_ == nullptr) throw windows_error("CreateEvent", GetLastError());
    owns_name_ = GetLastError() != ERROR_ALREADY_EXISTS;
}

stop_event::stop_event() {
    handle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (handle_ == nullptr) throw windows_error("CreateEvent", GetLastError());
}

stop_event::~stop_event() {
    CloseHandle(handle_);
}

bool stop_event::owns_name() const noexcept {
    return owns_name_;
}

void stop_event::set() noexcept {
    SetEvent(handle_);
}

bool stop_event::is_set() {
    return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
}

bool stop_event::wait_readable(native_socket socket) {
    const auto s = static_cast<SOCKET>(socket);
    WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT) return false;
    // The selection makes the socket non-blocking; both are undone before returning, so a socket
    // accepted from it (which inherits them) is a plain blocking one.
    bool readable = false;
    if (WSAEventSelect(s, ready, FD_ACCEPT | FD_READ | FD_CLOSE) == 0) {
        // The socket's event first: a pending connection is taken before a set stop event.
        HANDLE events[2] = {ready, handle_};
        readable = WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
        WSAEventSelect(s, nullptr, 0);
        u_long blocking = 0;
        ioctlsocket(s, FIONBIO, &blocking);
    }
    WSACloseEvent(ready);
    return readable;
}

bool stop_event::wait_set(std::chrono::milliseconds timeout) {
    const auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(handle_, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

void signal_stop_event(const std::string& name) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) throw windows_error("OpenEvent", GetLastError());
    const BOOL done = SetEvent(event);
    const DWORD error = GetLastError();
    CloseHandle(event);
    if (!done) throw windows_error("SetEvent", error);
}

bool stop_event_released(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
        if (event == nullptr) return GetLastError() == ERROR_FILE_NOT_FOUND;
        CloseHandle(event);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(50);
    }
}

}  // namespace dolm

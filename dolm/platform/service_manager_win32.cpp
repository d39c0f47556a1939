// The Windows service control manager.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "dolm/platform/errors.h"
#include "dolm/platform/service_manager.h"
#include "dolm/platform/stop_event.h"

namespace dolm {

namespace {

// Must be called straight after the failed call, because another system call in between may
// replace the last error.
[[noreturn]] void fail(const char* call) {
    throw windows_error(call, GetLastError());
}

// A manager or service handle, closed on every path.
class sc_handle {
  public:
    // On a null handle the constructor throws, so the destructor does not run and
    // CloseServiceHandle is not given null.
    explicit sc_handle(SC_HANDLE handle, const char* call) : handle_(handle) {
        if (handle_ == nullptr) fail(call);
    }
    ~sc_handle() { CloseServiceHandle(handle_); }
    sc_handle(const sc_handle&) = delete;
    sc_handle& operator=(const sc_handle&) = delete;
    SC_HANDLE get() const { return handle_; }

  private:
    SC_HANDLE handle_;
};

sc_handle open_manager(DWORD access) {
    return sc_handle(OpenSCManagerA(nullptr, nullptr, access), "OpenSCManager");
}

// What the service thread and the control handler share, published before the handler is
// registered (one service per process).
struct running_service {
    std::string name;
    // prepare and body point at the arguments of dispatch_service; they stay valid because that
    // function blocks until the service has stopped.
    const std::function<bool()>* prepare = nullptr;
    const std::function<void(service_status&)>* body = nullptr;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex mutex;  // one status report at a time
    // Atomic because the service thread sets it while the control handler reads it on another
    // thread. Null means that no event takes a stop at the moment.
    std::atomic<HANDLE> stop{nullptr};
};
running_service current;

// Sends one complete status to the manager and throws when it is refused. Only start pending
// declares no controls; in the other states a stop may still arrive, and the null test in
// on_control makes it harmless once the event has been withdrawn.
void report(DWORD state, DWORD exit_code = NO_ERROR, DWORD specific = 0) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = exit_code;
    status.dwServiceSpecificExitCode = specific;
    std::lock_guard lock(current.mutex);
    if (!SetServiceStatus(current.status_handle, &status)) fail("SetServiceStatus");
}

// Called by the manager on the dispatcher's thread, so no exception may leave it. A stop that
// finds no event is acknowledged with NO_ERROR and changes nothing.
DWORD WINAPI on_control(DWORD control, DWORD, void*, void*) {
    // The handler has no caller to report to: a failed status report is left unreported.
    try {
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
            HANDLE stop = current.stop.load();
            if (stop != nullptr) {
                report(SERVICE_STOP_PENDING);
                SetEvent(stop);
            }
            return NO_ERROR;
        }
        if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
    } catch (...) {
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

class status_reporter final : public service_status {
  public:
    void running(stop_event& stop) override {
        // Stored before running is reported, so that the first stop sent in answer to that report
        // already finds the event.
        current.stop.store(static_cast<HANDLE>(stop.native()));
        report(SERVICE_RUNNING);
    }
    void stopping() override {
        // Withdrawn before the report, so a control that arrives later finds null and leaves the
        // event alone.
        current.stop.store(nullptr);
        report(SERVICE_STOP_PENDING);
    }
};

// Runs on the thread that the dispatcher creates for the service, and takes it from prepare
// through registration, start pending and body to stopped.
void WINAPI service_main(DWORD, char**) {
    if (!(*current.prepare)()) {
        // Nothing can be reported where nobody reads it: register, say stopped with an error.
        current.status_handle =
            RegisterServiceCtrlHandlerExA(current.name.c_str(), on_control, nullptr);
        if (current.status_handle != nullptr) {
            try {
                // ERROR_SERVICE_SPECIFIC_ERROR tells the manager to read the error from the
                // specific code, here 1.
                report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
            } catch (...) {
            }
        }
        return;
    }
    // Has to be stored before the first report, which passes it to SetServiceStatus.
    current.status_handle =
        RegisterServiceCtrlHandlerExA(current.name.c_str(), on_control, nullptr);
    // Without a status handle no state can be reported, so body is not run at all.
    if (current.status_handle == nullptr) return;
    status_reporter reporter;
    try {
        report(SERVICE_START_PENDING);
        (*current.body)(reporter);
    } catch (...) {
        // body reports its own errors; a failed status report has nowhere to go.
    }
    // Covers a body that returned or threw without calling stopping().
    current.stop.store(nullptr);
    try {
        report(SERVICE_STOPPED);
    } catch (...) {
    }
}

}  // namespace

void install_service(const std::string& name, const std::string& display,
                     const std::string& command) {
    sc_handle manager = open_manager(SC_MANAGER_CREATE_SERVICE);
    // The null account name, next to last, is what selects the local system account. The new
    // service's handle is closed at once; the registration remains.
    sc_handle service(
        CreateServiceA(manager.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
        "CreateService");
}

void remove_service(const std::string& name) {
    sc_handle manager = open_manager(SC_MANAGER_CONNECT);
    sc_handle service(OpenServiceA(manager.get(), name.c_str(), DELETE), "OpenService");
    // The manager only marks the service for deletion; the entry disappears once the service is
    // stopped and all handles to it are closed.
    if (!DeleteService(service.get())) fail("DeleteService");
}

void start_service(const std::string& name) {
    sc_handle manager = open_manager(SC_MANAGER_CONNECT);
    sc_handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_START), "OpenService");
    // Returns once the start is under way, without waiting for the service to report running.
    if (!StartServiceA(service.get(), 0, nullptr)) fail("StartService");
}

bool stop_service(const std::string& name) {
    sc_handle manager = open_manager(SC_MANAGER_CONNECT);
    SC_HANDLE opened = OpenServiceA(manager.get(), name.c_str(), SERVICE_STOP);
    // Tested on the raw handle, since sc_handle would turn the missing service into an exception.
    // Any other failure passes on to sc_handle and raises "OpenService".
    if (opened == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return false;
    sc_handle service(opened, "OpenService");
    SERVICE_STATUS status{};
    // An installed service that is not running makes this fail, so it raises instead of returning
    // false. Success means that the control was delivered, not that the service has ended.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) fail("ControlService");
    return true;
}

void dispatch_service(const std::string& name, const std::function<bool()>& prepare,
                      const std::function<void(service_status&)>& body) {
    // `current` must be complete before the dispatcher starts, because service_main reads it on
    // another thread.
    current.name = name;
    current.prepare = &prepare;
    current.body = &body;
    // The table wants a writable char pointer, hence a copy of the name that lives until the
    // dispatcher returns.
    std::string table_name = name;
    SERVICE_TABLE_ENTRYA table[] = {{table_name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) fail("StartServiceCtrlDispatcher");
}

}  // namespace dolm

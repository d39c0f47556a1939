// The Windows service control manager: registering a service, starting and stopping it, and
// handing a service process over to the manager. Every failing call raises windows_error with
// the call's name ("OpenSCManager", "CreateService", "OpenService", "DeleteService",
// "StartService", "ControlService", "StartServiceCtrlDispatcher", "RegisterServiceCtrlHandler",
// "SetServiceStatus").
#pragma once

#include <functional>
#include <string>

namespace dolm {

class stop_event;

// Registers service `name` (shown as `display`): its own process, started automatically at
// system start, run as the local system account with `command` as its command line.
void install_service(const std::string& name, const std::string& display,
                     const std::string& command);
void remove_service(const std::string& name);
void start_service(const std::string& name);
// Sends the stop control. Returns false, sending nothing, when no service `name` is installed.
bool stop_service(const std::string& name);

// The running service's reports to the manager, for the body given to dispatch_service.
class service_status {
  public:
    virtual ~service_status() = default;
    // Running: stop and shutdown are accepted from now on, and set `stop`, which must stay alive
    // until stopping() is reported.
    virtual void running(stop_event& stop) = 0;
    // Stop pending: the stop controls no longer reach the event.
    virtual void stopping() = 0;
};

// Hands the process to the service manager as service `name`; returns when the service has
// stopped. On the manager's service thread `body` runs after start pending has been reported
// (it may report running and stopping); stopped is reported when it returns. `prepare` runs
// first on that thread, before the control handler is registered, and returns false to end the
// service at once (reported stopped with a service-specific error). `body` must not raise.
// Failure raises "StartServiceCtrlDispatcher" (for example in a program started from a console,
// not by the manager).
void dispatch_service(const std::string& name, const std::function<bool()>& prepare,
                      const std::function<void(service_status&)>& body);

}  // namespace dolm

// What the system service needs of the machine: whether systemd runs, its control program, its
// notify socket, and starting a registered command line as a detached process.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dolm {

struct settings;

// True when systemd manages the machine: its runtime folder (the DOLM_SYSTEMD_RUNTIME_DIR
// setting, by default /run/systemd/system) exists.
bool systemd_running(const settings& s);

// Runs the control program (the DOLM_SYSTEMCTL setting, by default "systemctl" from PATH) with
// `arguments`, executed directly without a shell, in the program's own environment, and waits
// for it. Failure to start raises windows_error "systemctl" with errno; a non-zero exit raises
// windows_error "systemctl" with the exit status.
void run_systemctl(const settings& s, const std::vector<std::string>& arguments);

// As run_systemctl, for a question: returns whether the control program exited with 0. Only a
// control program that cannot be started raises (windows_error "systemctl" with errno).
bool systemctl_answers_yes(const settings& s, const std::vector<std::string>& arguments);

// Starts argv[0] (a path) with `argv` and the environment `environment` ("NAME=value" each) as a
// new session, detached from any terminal, with no inherited descriptors (standard streams on
// /dev/null) and the caller's current folder; does not wait for it. Failure (including a
// program that cannot be executed) raises windows_error "execv" (or "fork") with errno.
void start_detached(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment);

// As start_detached, with NOTIFY_SOCKET added to `environment`, pointing the program at a socket
// of the caller's, and waits up to `limit` for the program to report "READY=1". A report without it
// (its "STATUS=" text of a failure), or none within the limit, raises std::runtime_error with that
// text ("il servizio non si è avviato" when there was none). When `user` is not empty the program
// runs as that account (its groups too), as systemd runs a unit's User=: taking another account's
// identity needs root, and a caller without it gets std::runtime_error; an unknown account raises
// windows_error "getpwnam".
void start_detached_until_ready(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                std::chrono::milliseconds limit, const std::string& user = {});

// What systemd does for a unit's LogsDirectory= and CacheDirectory=: makes `folder` (mode 0750)
// and, when it or anything in it belongs to another account than `user`, gives it all to
// `user` and its group. Failure raises windows_error ("mkdir", "chown", "getpwnam").
void prepare_service_folder(const std::filesystem::path& folder, const std::string& user);

// Sends `state` ("READY=1", "STOPPING=1", "STATUS=...") to systemd's notify socket when the
// process was started with one ($NOTIFY_SOCKET); does nothing otherwise. Returns whether the
// state was delivered. Never raises: a lost status must not stop the server.
bool notify_systemd(const std::string& state) noexcept;

// Makes the system account `name` for a service (the system's useradd, or the DOLM_USERADD
// setting): its own group, no home, no login shell. Failure raises windows_error "useradd" (the
// program's exit code, or the error of running it).
void create_system_user(const settings& s, const std::string& name);

}  // namespace dolm

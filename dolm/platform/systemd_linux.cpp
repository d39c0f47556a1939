#include "dolm/platform/systemd.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "dolm/platform/errors.h"
#include "dolm/platform/settings.h"

namespace dolm {

namespace {

// The identity a process takes to run as an account: its user, its group and its groups.
struct identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

identity identity_of(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        throw windows_error("getpwnam", ENOENT).about(name);
    identity result{entry.pw_uid, entry.pw_gid, std::vector<gid_t>(64)};
    int count = static_cast<int>(result.groups.size());
    if (getgrouplist(name.c_str(), entry.pw_gid, result.groups.data(), &count) < 0) {
        result.groups.resize(static_cast<std::size_t>(count));
        getgrouplist(name.c_str(), entry.pw_gid, result.groups.data(), &count);
    }
    result.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (std::string& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// Streams on /dev/null, every other descriptor closed.
void detach_descriptors() {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
}

// A child that reports a failed exec on a close-on-exec pipe: the errno of the failure, or end
// of file when the exec succeeded.
struct reporting_child {
    pid_t pid;
    int report;  // the pipe's read end, for read_exec_error
};

// In the child: sends errno on `report` and ends the child.
[[noreturn]] void report_exec_error(int report) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = write(report, &error, sizeof error);
    _exit(127);
}

// Forks; the child runs `exec_child` with the pipe's write end (it execs, or ends through
// report_exec_error). A pipe that cannot be made raises windows_error(pipe_call), a failed fork
// windows_error("fork").
template <class Exec>
reporting_child fork_reporting(const char* pipe_call, Exec exec_child) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw windows_error(pipe_call, errno);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw windows_error("fork", error);
    }
    if (child == 0) {
        close(report[0]);
        exec_child(report[1]);
        _exit(127);
    }
    close(report[1]);
    return {child, report[0]};
}

// Waits for the end of the reporting pipe and closes it: the child's exec error, if any.
std::optional<int> read_exec_error(int report) {
    int exec_error = 0;
    const ssize_t got = read(report, &exec_error, sizeof exec_error);
    close(report);
    if (got == static_cast<ssize_t>(sizeof exec_error)) return exec_error;
    return std::nullopt;
}

// The child's wait status.
int wait_child(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

bool systemd_running(const settings& s) {
    std::error_code error;
    return std::filesystem::is_directory(s.systemd_runtime_dir, error);
}

namespace {

// Runs `words` (the program looked up in PATH, then its arguments) and returns its wait
// status; a program that cannot be run raises windows_error named `call`.
int program_status(const settings& s, std::vector<std::string> words, const char* call) {
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> environment = child_environment(s);
    std::vector<char*> envp = pointers(environment);
    const reporting_child child = fork_reporting(call, [&argv, &envp](int report) {
        execvpe(argv[0], argv.data(), envp.data());
        report_exec_error(report);
    });
    const std::optional<int> exec_error = read_exec_error(child.report);
    const int status = wait_child(child.pid);
    if (exec_error) throw windows_error(call, *exec_error);
    return status;
}

// Runs the control program with `arguments` and returns its wait status.
int systemctl_status(const settings& s, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{s.systemctl};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return program_status(s, words, "systemctl");
}

}  // namespace

bool systemctl_answers_yes(const settings& s, const std::vector<std::string>& arguments) {
    const int status = systemctl_status(s, arguments);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_systemctl(const settings& s, const std::vector<std::string>& arguments) {
    const int status = systemctl_status(s, arguments);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        throw windows_error("systemctl", static_cast<std::uint32_t>(code),
                            "the control program reported a failure");
    }
}

namespace {

// start_detached, as `as` when given (only async-signal-safe calls after the fork).
void start_detached_as(const std::vector<std::string>& argv_words,
                       const std::vector<std::string>& environment, const identity* as) {
    std::vector<std::string> words = argv_words;
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp = pointers(variables);

    // The grandchild reports a failed exec through a close-on-exec pipe: end of file means the
    // program runs.
    const reporting_child child = fork_reporting("fork", [&argv, &envp, as](int report) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        const int reporter = fcntl(report, F_DUPFD_CLOEXEC, 3);
        detach_descriptors();
        if (reporter > 3) close_range(3, static_cast<unsigned>(reporter) - 1, 0);
        close_range(static_cast<unsigned>(reporter) + 1, ~0U, 0);
        // Groups first: once the user is another, it may no longer change them.
        if (as != nullptr && (setgroups(as->groups.size(), as->groups.data()) != 0 ||
                              setgid(as->gid) != 0 || setuid(as->uid) != 0))
            report_exec_error(reporter);
        execve(argv[0], argv.data(), envp.data());
        report_exec_error(reporter);
    });
    const int status = wait_child(child.pid);
    const std::optional<int> exec_error = read_exec_error(child.report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw windows_error("fork", EAGAIN);
    if (exec_error) throw windows_error("execv", *exec_error);
}

}  // namespace

void start_detached(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment) {
    start_detached_as(argv, environment, nullptr);
}

void start_detached_until_ready(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                std::chrono::milliseconds limit, const std::string& user) {
    std::optional<identity> as;
    if (!user.empty()) {
        as = identity_of(user);
        if (as->uid == geteuid()) {
            as.reset();
        } else if (geteuid() != 0) {
            throw std::runtime_error("solo root può avviare il servizio come utente " + user);
        }
    }
    // A datagram socket of our own under a random abstract name, announced to the program as
    // systemd announces its own.
    const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw windows_error("socket", errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::random_device random;
    const std::string name = "dolm-start-" + std::to_string(getpid()) + "-" +
                             std::to_string(random()) + std::to_string(random());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(listener);
        throw windows_error("bind", error);
    }
    std::vector<std::string> announced;
    for (const std::string& entry : environment)
        if (!entry.starts_with("NOTIFY_SOCKET=")) announced.push_back(entry);
    announced.push_back("NOTIFY_SOCKET=@" + name);
    try {
        start_detached_as(argv, announced, as ? &*as : nullptr);
    } catch (...) {
        close(listener);
        throw;
    }

    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{listener, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) == 0) break;
        char buffer[4096];
        const ssize_t got = recv(listener, buffer, sizeof buffer, 0);
        if (got <= 0) continue;
        std::string message(buffer, static_cast<std::size_t>(got));
        bool ready = false;
        for (std::size_t at = 0; at < message.size();) {
            std::size_t end = message.find('\n', at);
            if (end == std::string::npos) end = message.size();
            const std::string line = message.substr(at, end - at);
            if (line == "READY=1") ready = true;
            if (line.starts_with("STATUS=")) status = line.substr(7);
            at = end + 1;
        }
        if (ready) {
            close(listener);
            return;
        }
        if (!status.empty()) break;  // a failure reports its text and no readiness
    }
    close(listener);
    throw std::runtime_error(status.empty() ? "il servizio non si è avviato" : status);
}

void create_system_user(const settings& s, const std::string& name) {
    // The account of a system service: its own group, no home, no login.
    const int status = program_status(
        s,
        {s.useradd, "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
         "--shell", "/usr/sbin/nologin", "--comment", "dolm print server", name},
        "useradd");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        throw windows_error("useradd", static_cast<std::uint32_t>(code),
                            "the account could not be made");
    }
}

bool notify_systemd(const std::string& state) noexcept {
    return sd_notify(0, state.c_str()) > 0;
}

void prepare_service_folder(const std::filesystem::path& folder, const std::string& user) {
    const identity owner = identity_of(user);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw windows_error("mkdir", static_cast<std::uint32_t>(error.value()))
            .about(folder.string());
    const auto give = [&](const std::filesystem::path& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) throw windows_error("chown", errno).about(path.string());
        if ((st.st_uid != owner.uid || st.st_gid != owner.gid) &&
            lchown(path.c_str(), owner.uid, owner.gid) != 0)
            throw windows_error("chown", errno).about(path.string());
    };
    give(folder);
    if (chmod(folder.c_str(), 0750) != 0)
        throw windows_error("chmod", errno).about(folder.string());
    // Whatever another account left inside (a server run as root) becomes the service's.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        give(it->path());
    if (error)
        throw windows_error("chown", static_cast<std::uint32_t>(error.value()))
            .about(folder.string());
}

}  // namespace dolm

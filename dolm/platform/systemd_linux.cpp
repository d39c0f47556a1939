#include "dolm/platform/systemd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "dolm/base/errors.h"

extern char** environ;

namespace dolm {

namespace {

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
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

bool systemd_running() {
    std::error_code error;
    return std::filesystem::is_directory(setting("DOLM_SYSTEMD_RUNTIME_DIR", "/run/systemd/system"),
                                         error);
}

void run_systemctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{setting("DOLM_SYSTEMCTL", "systemctl")};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(words);

    const reporting_child child = fork_reporting("systemctl", [&argv](int report) {
        execvp(argv[0], argv.data());
        report_exec_error(report);
    });
    const std::optional<int> exec_error = read_exec_error(child.report);
    const int status = wait_child(child.pid);
    if (exec_error) throw windows_error("systemctl", *exec_error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        throw windows_error("systemctl", static_cast<std::uint32_t>(code),
                            "the control program reported a failure");
    }
}

void start_detached(const std::vector<std::string>& argv_words) {
    std::vector<std::string> words = argv_words;
    std::vector<char*> argv = pointers(words);

    // The grandchild reports a failed exec through a close-on-exec pipe: end of file means the
    // program runs.
    const reporting_child child = fork_reporting("fork", [&argv](int report) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        const int reporter = fcntl(report, F_DUPFD_CLOEXEC, 3);
        detach_descriptors();
        if (reporter > 3) close_range(3, static_cast<unsigned>(reporter) - 1, 0);
        close_range(static_cast<unsigned>(reporter) + 1, ~0U, 0);
        execv(argv[0], argv.data());
        report_exec_error(reporter);
    });
    const int status = wait_child(child.pid);
    const std::optional<int> exec_error = read_exec_error(child.report);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw windows_error("fork", EAGAIN);
    if (exec_error) throw windows_error("execv", *exec_error);
}

bool notify_systemd(const std::string& state) noexcept {
    return sd_notify(0, state.c_str()) > 0;
}

}  // namespace dolm

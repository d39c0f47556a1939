#include "dolm/platform/systemd.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw windows_error("systemctl", errno);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw windows_error("fork", error);
    }
    if (child == 0) {
        close(report[0]);
        execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int exec_error = 0;
    const ssize_t got = read(report[0], &exec_error, sizeof exec_error);
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_error))
        throw windows_error("systemctl", exec_error);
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
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw windows_error("fork", errno);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw windows_error("fork", error);
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        const int reporter = fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        detach_descriptors();
        if (reporter > 3) close_range(3, static_cast<unsigned>(reporter) - 1, 0);
        close_range(static_cast<unsigned>(reporter) + 1, ~0U, 0);
        execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = write(reporter, &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    const ssize_t got = read(report[0], &exec_error, sizeof exec_error);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw windows_error("fork", EAGAIN);
    if (got == static_cast<ssize_t>(sizeof exec_error)) throw windows_error("execv", exec_error);
}

bool notify_systemd(const std::string& state) noexcept {
    return sd_notify(0, state.c_str()) > 0;
}

}  // namespace dolm

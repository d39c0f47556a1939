/*
 * Forks, redirects output and executes the program in the child, while the parent waits and turns
 * the child's resource usage into the result. A failed fork returns the defaults, with ok false.
 */
#include "tests/support/timed_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace test_support {

timed_result timed_run(const std::vector<std::string>& argv, const timed_options& options) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(options.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        if (options.discard_errors) {
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) dup2(null_fd, 2);
        }
        // putenv keeps the pointer, not a copy; the strings stay alive until execvp, whose lookup
        // already sees a PATH set here.
        for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stream buffers inherited from the parent.
        _exit(127);
    }
    timed_result r;
    if (pid < 0) return r;
    int status = -1;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kb = usage.ru_maxrss;
    // User 1.2 s and system 0.3 s give 1 + 500000 / 1e6 = 1.5.
    r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

}  // namespace test_support

/*
 * Starts child processes and gathers their output, exit code or signal for the tests.
 * run_process() starts one and blocks until its output ends or time runs out: a thread feeds
 * standard input while a poll loop reads both output pipes. background_process leaves the child
 * running with /dev/null as input and reads its non-blocking pipes whenever it is asked. Both rest
 * on spawn() and on closing the parent's copies of the child's pipe ends, without which end of
 * file would not arrive.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace test_support {

namespace {

struct pipe_pair {
    int read = -1;
    int write = -1;
};

pipe_pair make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other children; one that inherited a write end would
    // hold the pipe open and its reader would wait on. The copies dup2() makes in spawn() lose the
    // flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    return {fds[0], fds[1]};
}

// Entries of `extra` replace inherited ones of the same name. The old entry is left out, because
// with duplicates getenv() would find the first, the inherited one.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name) == 0) result.push_back(entry);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// Forks and execs; the child's stdin/stdout/stderr are the given descriptors.
int spawn(const std::vector<std::string>& argv, const process_options& options, int in_fd,
          int out_fd, int err_fd) {
    // Strings and arrays are ready before the fork: another thread may hold the allocator's lock
    // at that moment, and a child that allocates could then hang.
    std::vector<std::string> env = merged_environment(options.env);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The child leads a process group of its own, so run_process() can kill it together with its
    // descendants.
    setpgid(0, 0);
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(126);
    // There is no PATH search: argv[0] must be a path, and a relative one counts from working_dir.
    // Exit code 126 means that chdir() failed, 127 that this call did.
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// Needs a non-blocking descriptor: it stops at the first read that gives nothing, be it end of
// file or an empty pipe.
void read_available(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return;
    }
}

}  // namespace

process_result run_process(const std::vector<std::string>& argv, const process_options& options) {
    process_result result;
    pipe_pair in = make_pipe(), out = make_pipe(), err = make_pipe();
    int pid = spawn(argv, options, in.read, out.write, err.write);
    close(in.read);
    close(out.write);
    close(err.write);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return result;
    }
    // A child that exits without reading its input would otherwise end the test process; now
    // write() fails and the feeder stops.
    signal(SIGPIPE, SIG_IGN);
    // Feed standard input from a thread so a child that writes before it reads cannot block us.
    std::thread feeder([fd = in.write, &input = options.input] {
        std::size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    });

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            // Covers a child that has not reached setpgid() yet and so has no group to kill.
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            // poll() skips negative descriptors, so a pipe closed below stays out. The loop ends
            // when both are at end of file, which a descendant holding them can delay beyond the
            // child's exit.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.max_rss_kb = usage.ru_maxrss;
    // The thread refers to options.input, so it must end before this function returns.
    feeder.join();
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

background_process::background_process(const std::vector<std::string>& argv,
                                       const process_options& options) {
    pipe_pair out = make_pipe(), err = make_pipe();
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn(argv, options, null_in, out.write, err.write);
    close(null_in);
    close(out.write);
    close(err.write);
    out_fd_ = out.read;
    err_fd_ = err.read;
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    if (pid_ < 0) ADD_FAILURE() << "cannot start " << argv[0];
}

background_process::~background_process() {
    if (pid_ > 0 && !finished_) {
        kill(pid_, SIGTERM);
        wait(std::chrono::milliseconds(5000));
        if (!finished_) {
            kill(pid_, SIGKILL);
            wait(std::chrono::milliseconds(5000));
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Once wait() has reaped the child, its pid may belong to another process, so finished_ blocks
// further signals.
bool background_process::signal(int sig) {
    return !finished_ && pid_ > 0 && kill(pid_, sig) == 0;
}

void background_process::drain(bool) {
    read_available(out_fd_, result_.out);
    read_available(err_fd_, result_.err);
}

std::string background_process::output_so_far() {
    drain(false);
    return result_.out;
}

std::string background_process::errors_so_far() {
    drain(false);
    return result_.err;
}

// Polls every 10 ms and drains in each round, so a child does not stay blocked on a full pipe.
// After a time-out the child still runs and wait() can be called again; output keeps adding up in
// result_.
process_result background_process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished_) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        drain(false);
        if (done == pid_) {
            finished_ = true;
            if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            result_.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Collect what is left in the pipes (the writer is gone once the process has exited).
    if (finished_) drain(false);
    return result_;
}

process_result run_dolm(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv{dolm_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_options options;
    options.env = env;
    options.timeout = std::chrono::seconds(30);
    return run_process(argv, options);
}

}  // namespace test_support

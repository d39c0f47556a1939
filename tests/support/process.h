// Runs a program as a child process with given arguments, environment additions and standard
// input; captures its standard output, standard error and exit code. Bounded by a time-out.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct process_result {
    int exit_code = -1;  // -1 when the process was killed by a signal or the time-out
    int signal = 0;      // the terminating signal, 0 when it exited
    bool timed_out = false;
    long max_rss_kb = 0;  // peak resident memory of the child (wait4), run_process only
    std::string out;
    std::string err;
};

struct process_options {
    std::string input;                       // written to standard input, then closed
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::string working_dir;                 // empty: the current one
    std::chrono::milliseconds timeout{60000};
};

// argv[0] is the program path. Never throws for the child's failures; fails the test
// (GoogleTest ADD_FAILURE) if the program cannot be started.
process_result run_process(const std::vector<std::string>& argv,
                           const process_options& options = {});

// A program started in the background; stopped (SIGTERM, then SIGKILL) by the destructor.
class background_process {
  public:
    background_process(const std::vector<std::string>& argv, const process_options& options = {});
    ~background_process();
    background_process(const background_process&) = delete;
    background_process& operator=(const background_process&) = delete;

    int pid() const { return pid_; }
    // Sends a signal; returns false if the process is gone.
    bool signal(int sig);
    // Waits for the exit, up to `timeout`; returns the result with everything it printed.
    process_result wait(std::chrono::milliseconds timeout);
    // Everything the process wrote to standard output so far (read without blocking).
    std::string output_so_far();
    // The same for standard error.
    std::string errors_so_far();

  private:
    void drain(bool block_until_eof);
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool finished_ = false;
    process_result result_;
};

// Runs the built dolm (dolm_binary()) with `args`, the environment additions `env` and a
// time-out of 30 s.
process_result run_dolm(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {});

// Environment variable or fallback.
std::string env_or(const char* name, const std::string& fallback);
// The built dolm program (DOLM_BINARY).
std::string dolm_binary();
// The source tree (DOLM_SOURCE_DIR), and its test data folder tests/data.
std::string source_dir();
std::string data_dir();

// The lines of `text`, without their line feeds (a last line without one counts too).
std::vector<std::string> lines_of(const std::string& text);

// Whole file as bytes; empty string and a test failure if it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace test_support

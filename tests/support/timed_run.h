// Runs a program for a benchmark and measures it: wall time, CPU time and peak memory of the
// child. No GoogleTest here, so benchmarks link it without the test framework.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct timed_result {
    double seconds = 0;      // wall time from the fork to the child's end
    double cpu_seconds = 0;  // user + system time of the child
    long max_rss_kb = 0;     // peak resident memory of the child
    bool ok = false;         // the child exited with status 0
};

struct timed_options {
    std::string out_file = "/dev/null";  // where standard output goes (created or truncated)
    bool discard_errors = false;         // standard error to /dev/null, else inherited
    std::vector<std::string> env;        // "NAME=value" additions to the environment
};

// Runs argv (argv[0] looked up on PATH) to its end.
timed_result timed_run(const std::vector<std::string>& argv, const timed_options& options = {});

}  // namespace test_support

// dolm -xml throughput: a generated report of at least 100 MB read as XML (output to /dev/null),
// against `wc -l` and `cat` (to /dev/null) on the same file as the machine's references, in
// interleaved runs (each round runs all three once; medians); and peak resident memory for a
// tenth of the input and the whole, to show it does not grow. The last line is a summary row
// for scripts/bench.sh.
// Usage: bench_xml DOLM_BINARY WORK_FOLDER [MEGABYTES] [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report_generator.h"
#include "tests/support/timed_run.h"

namespace {

using test_support::timed_result;
using test_support::timed_run;

struct medians {
    double wall = 0;
    double cpu = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs every command once a round, `runs` rounds, after one round to warm the page cache.
std::vector<medians> interleaved(const std::vector<std::vector<std::string>>& commands, int runs) {
    std::vector<std::vector<double>> wall(commands.size()), cpu(commands.size());
    for (int round = -1; round < runs; ++round) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const timed_result r = timed_run(commands[k]);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", commands[k][0].c_str());
                std::exit(1);
            }
            if (round < 0) continue;
            wall[k].push_back(r.seconds);
            cpu[k].push_back(r.cpu_seconds);
        }
    }
    std::vector<medians> m;
    for (std::size_t k = 0; k < commands.size(); ++k)
        m.push_back({median(wall[k]), median(cpu[k])});
    return m;
}

std::string make_report(const std::string& path, long long megabytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    bench::write_report(out, megabytes << 20);
    std::fclose(out);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_xml DOLM_BINARY WORK_FOLDER [MEGABYTES] [RUNS]\n");
        return 2;
    }
    const std::string dolm = argv[1];
    const std::string work = argv[2];
    const long long megabytes = argc > 3 ? std::atoll(argv[3]) : 100;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 7;
    const std::string big = make_report(work + "/bench_xml_big.prn", megabytes);
    const std::string small = make_report(work + "/bench_xml_small.prn", megabytes / 10);
    const double size_mb = static_cast<double>(megabytes << 20) / 1e6;

    const std::vector<medians> m = interleaved(
        {{dolm, "-xml", "/dev/null", "-f", big}, {"wc", "-l", big}, {"cat", big}}, runs);
    const long rss_small = timed_run({dolm, "-xml", "/dev/null", "-f", small}).max_rss_kb;
    const long rss_big = timed_run({dolm, "-xml", "/dev/null", "-f", big}).max_rss_kb;

    std::printf("input: %.1f MB report (%lld MiB), medians of %d interleaved runs\n", size_mb,
                megabytes, runs);
    std::printf("                wall       MB/s     cpu   MB/cpu-s\n");
    const char* names[] = {"dolm -xml", "wc -l (ref.)", "cat (ref.)"};
    for (std::size_t k = 0; k < m.size(); ++k) {
        std::printf("%-14s %7.3f s %8.1f %7.3f s %8.1f\n", names[k], m[k].wall, size_mb / m[k].wall,
                    m[k].cpu, size_mb / m[k].cpu);
    }
    const double mb_s = size_mb / m[0].wall, to_wc = m[0].wall / m[1].wall,
                 to_cat = m[0].wall / m[2].wall;
    std::printf("dolm -xml time: %.2fx wc -l, %.2fx cat\n", to_wc, to_cat);
    std::printf("peak RSS: %lld MiB input %ld KiB, %lld MiB input %ld KiB\n", megabytes / 10,
                rss_small, megabytes, rss_big);
    const bool met = mb_s >= 600 && to_wc <= 6 && rss_big < rss_small + 4096;
    std::printf(
        "summary: xml\t-xml, %.0f MB report\twc -l %.3f s, cat %.3f s\t%.3f s, %.0f MB/s, %ld KiB"
        "\t%.1fx wc -l, %.1fx cat\t>= 600 MB/s, <= 6x wc -l, flat memory: %s\n",
        size_mb, m[1].wall, m[2].wall, m[0].wall, mb_s, rss_big, to_wc, to_cat,
        met ? "met" : "NOT met");
    return 0;
}

// dolm -xml throughput: a generated report of at least 100 MB read as XML (output to /dev/null),
// median of 5 runs, against `wc -l` on the same file in the same run as the machine's reference;
// and peak resident memory for a 10 MB and a 100 MB input, to show it does not grow.
// Usage: bench_xml DOLM_BINARY WORK_FOLDER [MEGABYTES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/report_generator.h"
#include "tests/support/timed_run.h"

namespace {

using test_support::timed_run;

struct medians {
    double wall = 0;
    double cpu = 0;
};

medians median_seconds(const std::vector<std::string>& argv, int runs) {
    std::vector<double> times, cpu;
    for (int i = 0; i < runs; ++i) {
        const test_support::timed_result r = timed_run(argv);
        if (!r.ok) {
            std::fprintf(stderr, "%s failed\n", argv[0].c_str());
            std::exit(1);
        }
        times.push_back(r.seconds);
        cpu.push_back(r.cpu_seconds);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    return {times[times.size() / 2], cpu[cpu.size() / 2]};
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
        std::fprintf(stderr, "usage: bench_xml DOLM_BINARY WORK_FOLDER [MEGABYTES]\n");
        return 2;
    }
    const std::string dolm = argv[1];
    const std::string work = argv[2];
    const long long megabytes = argc > 3 ? std::atoll(argv[3]) : 100;
    const std::string big = make_report(work + "/bench_xml_big.prn", megabytes);
    const std::string small = make_report(work + "/bench_xml_small.prn", megabytes / 10);
    const double size_mb = static_cast<double>(megabytes << 20) / 1e6;

    const int runs = 5;
    median_seconds({dolm, "-xml", "/dev/null", "-f", big}, 1);  // warm the page cache
    const medians dolm_m = median_seconds({dolm, "-xml", "/dev/null", "-f", big}, runs);
    const medians wc_m = median_seconds({"wc", "-l", big}, runs);
    const double dolm_s = dolm_m.wall, wc_s = wc_m.wall;
    const long rss_small = timed_run({dolm, "-xml", "/dev/null", "-f", small}).max_rss_kb;
    const long rss_big = timed_run({dolm, "-xml", "/dev/null", "-f", big}).max_rss_kb;

    std::printf("input: %.1f MB report (%lld MiB), medians of %d runs\n", size_mb, megabytes, runs);
    std::printf("                wall       MB/s     cpu   MB/cpu-s\n");
    std::printf("dolm -xml      %7.3f s %8.1f %7.3f s %8.1f\n", dolm_s, size_mb / dolm_s,
                dolm_m.cpu, size_mb / dolm_m.cpu);
    std::printf("wc -l (ref.)   %7.3f s %8.1f %7.3f s %8.1f\n", wc_s, size_mb / wc_s, wc_m.cpu,
                size_mb / wc_m.cpu);
    std::printf("ratio dolm/wc throughput: %.3f\n", wc_s / dolm_s);
    std::printf("peak RSS: %lld MiB input %ld KiB, %lld MiB input %ld KiB\n", megabytes / 10,
                rss_small, megabytes, rss_big);
    return 0;
}

// Opening a large file document in the viewer's model: the time until the first screen is
// ready (OpenFile has returned and the text of the screen's lines is read), the time until the
// whole file is indexed, and the peak memory, against reading the same file line by line with
// std::getline, measured in the same run (interleaved, medians). Each run is a fresh child
// process, so its peak resident size (ru_maxrss from wait4) is its own.
//
// Usage: lorvin_open_bench FILE LINES [RUNS] [FILE2 MEGABYTES]...
// Each FILE is generated when it does not exist: LINES lines (about 110 bytes each, ESC
// sequences, a form feed every 66 lines), or, for the later pairs, as many lines as make
// MEGABYTES. The last lines are summary rows for scripts/bench.sh.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lorvin/model/ZtPgDocument.h"

namespace {

// The lines of a first screen at the smallest zoom.
constexpr std::size_t kScreenLines = 200;

void generate(const std::string& path, long lines) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        std::exit(1);
    }
    char buffer[256];
    for (long n = 0; n < lines; ++n) {
        int len =
            std::snprintf(buffer, sizeof buffer,
                          "%s%08ld  Articolo di prova %-8ld\tmagazzino %02ld  \033E%9ld,%02ld\033F"
                          "  \033Mnote lunghe del movimento di magazzino %c%c%c\033P\r\n",
                          n % 66 == 65 ? "\f" : "", n, n * 7, n % 13, n * 37, n % 100,
                          static_cast<char>('a' + n % 26), static_cast<char>('b' + n % 25),
                          static_cast<char>('c' + n % 24));
        std::fwrite(buffer, 1, static_cast<std::size_t>(len), out);
    }
    if (std::fclose(out) != 0) std::exit(1);
}

struct Run {
    double first = 0;  // seconds to the first screen (getline: 0)
    double whole = 0;  // seconds to the whole file
    double peakMb = 0;
    long lines = 0;
    std::size_t screenBytes = 0;  // the text of the first screen's lines
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The work of one run, in the child: the file opened into the model, or read by std::getline.
Run work(bool model, const std::string& path) {
    Run run;
    const auto start = Clock::now();
    if (!model) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) ++run.lines;
        run.whole = since(start);
        return run;
    }
    // Not freed: the child ends after the run, and teardown is not part of opening.
    auto* doc = new ZtPgDocument;
    if (!doc->OpenFile(path, ZtParms())) std::exit(1);
    for (std::size_t i = 0; i < kScreenLines && doc->WaitForLine(i); ++i)
        run.screenBytes += doc->LineText(i).size();
    run.first = since(start);
    doc->WaitRead();
    run.whole = since(start);
    run.lines = static_cast<long>(doc->LineCount());
    return run;
}

Run run_child(bool model, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Run r = work(model, path);
        char text[160];
        const int n = std::snprintf(text, sizeof text, "%.6f %.6f %ld %zu", r.first, r.whole,
                                    r.lines, r.screenBytes);
        (void)!write(fds[1], text, static_cast<std::size_t>(n));
        _exit(0);
    }
    close(fds[1]);
    char text[160] = {};
    (void)!read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run{};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text, "%lf %lf %ld %zu", &run.first, &run.whole, &run.lines,
                    &run.screenBytes) != 4) {
        std::fprintf(stderr, "a run on %s failed\n", path.c_str());
        std::exit(1);
    }
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Measures one file and prints its figures and summary row; `goal` is the most the full index
// may take against std::getline.
void measure(const std::string& path, int runs, double goal) {
    const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
    std::vector<double> first, whole, peak, ref, ref_peak;
    long lines = 0, ref_lines = 0;
    for (int i = 0; i < runs; ++i) {
        const Run o = run_child(true, path);
        const Run r = run_child(false, path);
        first.push_back(o.first);
        whole.push_back(o.whole);
        peak.push_back(o.peakMb);
        ref.push_back(r.whole);
        ref_peak.push_back(r.peakMb);
        lines = o.lines;
        ref_lines = r.lines;
    }
    const double f = median(first), w = median(whole), m = median(peak), g = median(ref);
    std::printf("lorvin open: %s, %.1f MB, %ld lines by std::getline, %ld in the model\n",
                path.c_str(), file_mb, ref_lines, lines);
    std::printf("  first screen        : median %.3f s\n", f);
    std::printf("  whole file indexed  : median %.3f s, peak %.1f MB (%.3fx the file), %d runs\n",
                w, m, m / file_mb, runs);
    std::printf("  std::getline (ref.) : median %.3f s, peak %.1f MB\n", g, median(ref_peak));
    std::printf("  ratio index/getline : %.2fx time\n", w / g);
    const bool met = f <= 0.3 && w / g <= goal && m <= 0.2 * file_mb + 16;
    std::printf(
        "summary: lorvin_open\topen %.0f MB (%ld lines)\tstd::getline %.3f s\tfirst screen %.3f "
        "s, indexed %.3f s, peak %.0f MB (%.2fx file)\t%.1fx getline\tfirst screen <= 0.3 s, "
        "index <= %.0fx getline, peak <= 0.2x file + 16 MB: %s\n",
        file_mb, lines, g, f, w, m, m / file_mb, w / g, goal, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lorvin_open_bench FILE LINES [RUNS] [FILE2 MEGABYTES]...\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (!std::filesystem::exists(argv[1])) generate(argv[1], std::atol(argv[2]));
    measure(argv[1], runs, 4);
    for (int i = 4; i + 1 < argc; i += 2) {
        // About 111 bytes a line.
        if (!std::filesystem::exists(argv[i])) generate(argv[i], std::atol(argv[i + 1]) * 9450);
        measure(argv[i], runs, 3);
    }
    return 0;
}

// Opening a large document into the viewer's model: time and peak memory, against reading the
// same file line by line with std::getline, measured in the same run. Each run is a fresh child
// process, so its peak resident size (ru_maxrss from wait4) is its own.
// Usage: lorvin_open_bench [FILE [LINES [RUNS]]]; FILE is generated (about 100 bytes a line,
// ESC sequences, a form feed every 66 lines) when it does not exist.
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
    std::fclose(out);
}

// The work of one run; returns the lines read, so nothing is optimised away.
long work(const std::string& mode, const std::string& path) {
    if (mode == "open") {
        ZtPgDocument doc;
        if (!doc.OpenFile(path, ZtParms())) return -1;
        return static_cast<long>(doc.Lines().size());
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    long count = 0;
    while (std::getline(in, line)) ++count;
    return count;
}

struct Run {
    double seconds;
    double peak_mb;
    long result;
};

Run run_child(const std::string& mode, const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto start = std::chrono::steady_clock::now();
        long result = work(mode, path);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[64];
        int n = std::snprintf(text, sizeof text, "%.6f %ld", seconds, result);
        (void)!write(fds[1], text, static_cast<std::size_t>(n));
        _exit(0);  // the document is not freed: its teardown is not part of opening
    }
    close(fds[1]);
    char text[64] = {};
    (void)!read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run{};
    std::sscanf(text, "%lf %ld", &run.seconds, &run.result);
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/lorvin_open_bench.prn";
    const long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (!std::filesystem::exists(path)) generate(path, lines);
    const double file_mb = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;

    std::vector<double> open_s, open_mb, ref_s, ref_mb;
    long open_result = 0;
    long ref_result = 0;
    for (int i = 0; i < runs; ++i) {
        Run o = run_child("open", path);
        Run r = run_child("getline", path);
        open_s.push_back(o.seconds);
        open_mb.push_back(o.peak_mb);
        ref_s.push_back(r.seconds);
        ref_mb.push_back(r.peak_mb);
        open_result = o.result;
        ref_result = r.result;
    }
    const double t = median(open_s), m = median(open_mb), rt = median(ref_s), rm = median(ref_mb);
    std::printf("lorvin open: %s, %.1f MB, %ld lines by std::getline, %ld lines in the model\n",
                path.c_str(), file_mb, ref_result, open_result);
    std::printf(
        "  open into the model : median %.3f s, peak %.1f MB (%.2fx the file) over %d runs\n", t, m,
        m / file_mb, runs);
    std::printf("  std::getline (ref.) : median %.3f s, peak %.1f MB\n", rt, rm);
    std::printf("  ratio open/getline  : %.2fx time\n", t / rt);
    const bool met = t < 1.5 && m < 3 * file_mb;
    std::printf("  goal < 1.5 s and < 3x the file size in memory: %s\n", met ? "met" : "NOT met");
    return 0;
}

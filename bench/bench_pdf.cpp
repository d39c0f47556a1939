// Graphic printing throughput: a generated report (default 27 MiB, over 5,000 form-feed pages)
// printed to PDF with "dolm -prn pdf:FILE", one page per sheet (with the compression thread dolm
// chooses, and with none) and four pages per sheet with a background image in every cell, against
// the tools a user of Debian would pick instead, measured in the same run on the same file:
// enscript (writes PostScript, not PDF), paps (PostScript too, in this version) and the CUPS text
// filter texttopdf run standalone. For each: median wall time of several runs, interleaved (each
// round runs every tool once), pages per second (the tool's own page count), peak resident memory
// of the child, output size; then each dolm row's ratios against each other tool. Memory is also
// measured on a tenth of the input, to show whether it grows with the pages. Last, the code
// pages: the same report with DOLM_CODEPAGE=850 against 1252, and a framed copy of it (every line
// between double bars, a rule of box-drawing pieces every eleventh line) in 437 against the same
// bytes in 1252, where they are letters.
//
// Usage: bench_pdf DOLM_BINARY GEN_REPORT_BINARY WORK_FOLDER [MEGABYTES] [RUNS]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/timed_run.h"

namespace {

// Runs argv with standard output into `out_file` (or /dev/null), standard error discarded, and
// an environment addition.
test_support::timed_result run(const std::vector<std::string>& argv,
                               const std::string& out_file = "/dev/null",
                               const std::vector<std::string>& env = {}) {
    return test_support::timed_run(argv, {out_file, true, env});
}

// Pages of a PDF (pdfinfo) or of a DSC PostScript file ("%%Page:" lines).
long count_pages(const std::string& file, const std::string& work) {
    const bool pdf = file.ends_with(".pdf");
    const std::string listing = work + "/pdfinfo.txt";
    if (pdf) run({"pdfinfo", file}, listing);
    std::FILE* in = std::fopen(pdf ? listing.c_str() : file.c_str(), "rb");
    if (in == nullptr) return -1;
    long pages = 0;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, in) > 0) {
        if (pdf && std::strncmp(line, "Pages:", 6) == 0) pages = std::atol(line + 6);
        if (!pdf && std::strncmp(line, "%%Page:", 7) == 0) ++pages;
    }
    std::free(line);
    std::fclose(in);
    return pages;
}

struct tool {
    std::string name;
    std::vector<std::string> argv;  // "{in}" and "{out}" are replaced
    bool to_stdout;                 // the tool writes its output on standard output
    std::string out_name;
    std::vector<std::string> env;
    bool four_up = false;  // pages are the document's (as 1-up), sheets are a quarter of them
};

struct figures {
    double seconds = 0;
    long max_rss_kb = 0;
    long pages = 0;
    long sheets = 0;
    std::uintmax_t bytes = 0;
    bool ok = false;
};

std::vector<std::string> expand(const tool& t, const std::string& in, const std::string& out) {
    std::vector<std::string> argv;
    for (std::string a : t.argv) {
        if (auto p = a.find("{in}"); p != std::string::npos) a.replace(p, 4, in);
        if (auto p = a.find("{out}"); p != std::string::npos) a.replace(p, 5, out);
        argv.push_back(a);
    }
    return argv;
}

// Runs every tool once per round, `runs` rounds, so that a change in the machine's load touches
// them all alike; the median time of each, its peak memory, and its output's size and pages.
std::vector<figures> measure(const std::vector<tool>& tools, const std::string& in,
                             const std::string& work, int runs) {
    std::vector<figures> result(tools.size());
    std::vector<std::vector<double>> times(tools.size());
    std::vector<bool> failed(tools.size(), false);
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < tools.size(); ++k) {
            if (failed[k]) continue;
            const tool& t = tools[k];
            const std::string out = work + "/" + t.out_name;
            const test_support::timed_result r =
                run(expand(t, in, out), t.to_stdout ? out : "/dev/null", t.env);
            if (!r.ok) {
                failed[k] = true;
                continue;
            }
            times[k].push_back(r.seconds);
            result[k].max_rss_kb = std::max(result[k].max_rss_kb, r.max_rss_kb);
            if (round == runs - 1) {
                result[k].bytes = std::filesystem::file_size(out);
                result[k].pages = count_pages(out, work);
                std::filesystem::remove(out);
            }
        }
    }
    for (std::size_t k = 0; k < tools.size(); ++k) {
        if (failed[k] || times[k].empty()) continue;
        std::sort(times[k].begin(), times[k].end());
        result[k].seconds = times[k][times[k].size() / 2];
        result[k].ok = true;
    }
    return result;
}

// Runs gen_report for `megabytes` MiB into `path`.
void make_report(const std::string& generator, const std::string& path, long long megabytes) {
    if (!run({generator, std::to_string(megabytes)}, path).ok) {
        std::fprintf(stderr, "%s failed\n", generator.c_str());
        std::exit(1);
    }
    std::printf("input %s: %.1f MB\n", path.c_str(),
                static_cast<double>(std::filesystem::file_size(path)) / 1e6);
}

// A 24-bit BMP of 300 x 120 pixels at 96 dpi (a letterhead of 3.1 x 1.25 inches), bands of
// colour, for the background of every cell.
void make_background(const std::string& path) {
    const int width = 300, height = 120, row = width * 3;
    const std::uint32_t pixels = static_cast<std::uint32_t>(row * height);
    std::string bmp(54, '\0');
    auto put32 = [&bmp](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    put32(38, 3780);
    put32(42, 3780);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bmp += static_cast<char>(200 + x % 56);
            bmp += static_cast<char>(180 + y % 76);
            bmp += static_cast<char>(x < 60 ? 40 : 230);
        }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bmp.data(), 1, bmp.size(), out) != bmp.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(out);
}

// Copies the report at `from` with every line framed in code page 437 box-drawing bytes.
void make_framed(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "cannot frame %s into %s\n", from.c_str(), to.c_str());
        std::exit(1);
    }
    const std::string rule = "\xC7" + std::string(98, '\xC4') + "\xB6\r\n";
    std::string line;
    long n = 0;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '\f') {
            std::fputc(c, out);
            continue;
        }
        if (c == '\r') continue;
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const std::string framed = ++n % 11 == 0 ? rule : "\xBA" + line + "\xBA\r\n";
        std::fwrite(framed.data(), 1, framed.size(), out);
        line.clear();
    }
    std::fclose(in);
    if (std::fclose(out) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_pdf DOLM_BINARY GEN_REPORT_BINARY WORK_FOLDER [MEGABYTES] "
                     "[RUNS]\n");
        return 2;
    }
    const std::string dolm = argv[1];
    const std::string generator = argv[2];
    const std::string work = argv[3];
    const long long megabytes = argc > 4 ? std::atoll(argv[4]) : 27;
    const int runs = argc > 5 ? std::atoi(argv[5]) : 3;
    const std::string big = work + "/bench_pdf_big.prn";
    const std::string small = work + "/bench_pdf_small.prn";
    make_report(generator, big, megabytes);
    make_report(generator, small, std::max(megabytes / 10, 1LL));
    const std::string background = work + "/bench_pdf_background.bmp";
    make_background(background);

    const std::vector<tool> tools = {
        {"dolm -prn pdf:", {dolm, "-prn", "pdf:{out}", "-f", "{in}"}, false, "dolm.pdf", {}},
        {"dolm, no worker",
         {dolm, "-prn", "pdf:{out}", "-f", "{in}"},
         false,
         "dolm1.pdf",
         {"DOLM_PDF_THREADS=0"}},
        {"dolm 4-up + bg",
         {dolm, "-prn", "pdf:{out}", "-c", "2:2:lt", "-bg", background, "-f", "{in}"},
         false,
         "dolm4.pdf",
         {},
         true},
        {"enscript (PS)",
         {"enscript", "-q", "-B", "-p", "{out}", "{in}"},
         false,
         "enscript.ps",
         {}},
        {"paps (PS)", {"paps", "{in}"}, true, "paps.ps", {}},
        {"texttopdf (CUPS)",
         {"/usr/lib/cups/filter/texttopdf", "1", "bench", "bench", "1", "", "{in}"},
         true,
         "texttopdf.pdf",
         {"CHARSET=utf-8"}},
    };

    std::printf("medians of %d interleaved runs; pages as each tool lays them out\n", runs);
    std::printf("%-18s %9s %10s %8s %10s %12s %12s\n", "tool", "seconds", "pages", "sheets",
                "pages/s", "peak RSS KiB", "output bytes");
    std::vector<figures> results = measure(tools, big, work, runs);
    for (std::size_t k = 0; k < tools.size(); ++k) {
        const tool& t = tools[k];
        figures& f = results[k];
        f.sheets = f.pages;
        // Four pages a sheet: pages per second count the document's pages, as printed 1-up.
        if (t.four_up) f.pages = results[0].pages;
        if (!f.ok) {
            std::printf("%-18s failed or not installed\n", t.name.c_str());
            continue;
        }
        std::printf("%-18s %9.3f %10ld %8ld %10.0f %12ld %12ju\n", t.name.c_str(), f.seconds,
                    f.pages, f.sheets, f.pages / f.seconds, f.max_rss_kb, f.bytes);
    }
    constexpr std::size_t dolm_rows = 3;
    for (std::size_t k = 0; k < dolm_rows; ++k) {
        const figures& d = results[k];
        if (!d.ok) return 1;
        for (std::size_t i = dolm_rows; i < tools.size(); ++i) {
            if (!results[i].ok) continue;
            const double ratio = (d.pages / d.seconds) / (results[i].pages / results[i].seconds);
            std::printf("ratio %-15s / %-16s pages/s %.2f  peak memory %.2f  output size %.2f\n",
                        tools[k].name.c_str(), tools[i].name.c_str(), ratio,
                        static_cast<double>(d.max_rss_kb) / results[i].max_rss_kb,
                        static_cast<double>(d.bytes) / results[i].bytes);
        }
    }
    // Summary rows for scripts/bench.sh: 1-up with and without the compression thread.
    const figures& enscript = results[dolm_rows];
    for (std::size_t k = 0; k < 2 && enscript.ok; ++k) {
        const double ratio = enscript.seconds / results[k].seconds;
        std::printf(
            "summary: pdf\t%s, %lld MiB report (%ld pages)\tenscript %.3f s\t%.3f s, %.0f "
            "pages/s, %ld KiB\t%.2fx enscript\t%s\n",
            tools[k].name.c_str(), megabytes, results[k].pages, enscript.seconds,
            results[k].seconds, results[k].pages / results[k].seconds, results[k].max_rss_kb, ratio,
            k == 1 ? (ratio >= 2 ? ">= 2x enscript on one thread: met"
                                 : ">= 2x enscript on one thread: NOT met")
                   : "no slower than the last build with threads");
    }
    for (std::size_t k = 0; k < dolm_rows; ++k) {
        const figures s = measure({tools[k]}, small, work, 1)[0];
        std::printf(
            "%s peak RSS: %lld MiB input %ld KiB (%ld sheets), %lld MiB input %ld KiB "
            "(%ld sheets)\n",
            tools[k].name.c_str(), std::max(megabytes / 10, 1LL), s.max_rss_kb, s.pages, megabytes,
            results[k].max_rss_kb, results[k].sheets);
    }

    const std::string framed = work + "/bench_pdf_framed.prn";
    make_framed(big, framed);
    const auto dolm_in = [&](const char* name, const char* page) {
        return tool{name,
                    {dolm, "-prn", "pdf:{out}", "-f", "{in}"},
                    false,
                    "dolm_page.pdf",
                    {std::string("DOLM_CODEPAGE=") + page}};
    };
    const struct {
        tool base, paged;
        const std::string& input;
    } pages[] = {{dolm_in("report 1252", "1252"), dolm_in("report 850", "850"), big},
                 {dolm_in("framed 1252", "1252"), dolm_in("framed 437", "437"), framed}};
    std::printf("code pages, medians of %d interleaved runs\n", runs);
    for (const auto& p : pages) {
        const std::vector<figures> both = measure({p.base, p.paged}, p.input, work, runs);
        const figures& base = both[0];
        const figures& paged = both[1];
        if (!base.ok || !paged.ok) return 1;
        for (const auto* f : {&base, &paged})
            std::printf("%-18s %9.3f %10ld %10.0f pages/s\n",
                        (f == &base ? p.base : p.paged).name.c_str(), f->seconds, f->pages,
                        f->pages / f->seconds);
        std::printf("ratio %-12s / %-12s pages/s %.3f\n", p.paged.name.c_str(), p.base.name.c_str(),
                    (paged.pages / paged.seconds) / (base.pages / base.seconds));
    }
    std::filesystem::remove(framed);
    return 0;
}

// Job turnaround through a CUPS scheduler: from the submission of a job to the file the printer
// receives, for dolm's filter (dolmtopdf) and CUPS's text filter (texttopdf, followed by
// pdftopdf as CUPS runs it) on the same generated report, one page per sheet and four
// (number-up=4). The scheduler is the tests' private one, with the built filter in its filter
// folder and the package's types in its configuration folder; the queue has the driver of a
// printer that takes PDF as CUPS makes it for driverless printers (PDF laid out by the filters:
// application/vnd.cups-pdf), and delivers each job to a file. Runs are interleaved (each round
// submits every case once); each case gives the median of its runs, the report's pages per second,
// the sheets and size of its output, then the ratio of texttopdf's turnaround to dolm's.
//
// Usage: cups_filter_bench DOLMTOPDF_BINARY SOURCE_DIR [MEGABYTES] [RUNS]
#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/report_generator.h"
#include "tests/support/private_cupsd.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using test_support::private_cupsd;

struct job_case {
    const char* name;
    const char* format;  // the document format the job names
    const char* number_up;
};

struct job_result {
    double seconds = -1;  // -1: the job did not reach the printer
    std::uintmax_t bytes = 0;
    long sheets = 0;
};

// The pages of a PDF as pdfinfo counts them; -1 when it cannot.
long pdf_pages(const fs::path& file) {
    const std::string command = "pdfinfo '" + file.string() + "' 2>/dev/null";
    std::FILE* info = popen(command.c_str(), "r");
    if (info == nullptr) return -1;
    long pages = -1;
    char line[512];
    while (std::fgets(line, sizeof line, info) != nullptr)
        if (std::sscanf(line, "Pages: %ld", &pages) == 1) break;
    pclose(info);
    return pages;
}

constexpr const char* queue = "driverless";

// Makes `queue`: the fixture's A4 driver without its line for PDF as it is (which only dolm's own
// jobs need), so plain text goes texttopdf, pdftopdf, printer, as on a driverless queue; its
// jobs are delivered to the capture folder of the fixture's queue without a driver.
bool make_queue(private_cupsd& cups) {
    const fs::path ppd = cups.root() / "tmp/driverless.ppd";
    std::FILE* in = std::fopen((cups.root() / "conf/ppd/dolm-a4.ppd").c_str(), "r");
    std::FILE* out = std::fopen(ppd.c_str(), "w");
    if (in == nullptr || out == nullptr) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, in) != nullptr)
        if (std::string(line).find("application/pdf application/pdf 0 -") == std::string::npos)
            std::fputs(line, out);
    std::fclose(in);
    std::fclose(out);
    const std::string command = std::string("lpadmin -p ") + queue + " -E -v dolmcapture:" +
                                (cups.root() / "capture" / private_cupsd::pdf_queue).string() +
                                " -P " + ppd.string() + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Submits `file` to the queue and waits until the printer's file of the job is complete.
job_result turnaround(private_cupsd& cups, const std::string& file, const job_case& c) {
    cups_option_t* options = nullptr;
    int count = cupsAddOption("document-format", c.format, 0, &options);
    count = cupsAddOption("number-up", c.number_up, count, &options);
    const auto start = clock_type::now();
    const int id = cupsPrintFile(queue, file.c_str(), c.name, count, options);
    cupsFreeOptions(count, options);
    job_result result;
    if (id <= 0) {
        std::fprintf(stderr, "%s: %s\n", c.name, cupsLastErrorString());
        return result;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%06d.data", id);
    const fs::path delivered = cups.root() / "capture" / private_cupsd::pdf_queue / name;
    const auto deadline = start + std::chrono::minutes(10);
    while (!fs::exists(delivered) && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!fs::exists(delivered)) return result;
    result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    result.bytes = fs::file_size(delivered);
    result.sheets = pdf_pages(delivered);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: cups_filter_bench DOLMTOPDF_BINARY SOURCE_DIR [MEGABYTES] [RUNS]\n");
        return 2;
    }
    const fs::path filter = argv[1];
    const fs::path source = argv[2];
    const long long megabytes = argc > 3 ? std::atoll(argv[3]) : 2;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;

    private_cupsd::extras extras;
    extras.filters = {filter};
    extras.config_files = {source / "packaging/dolm.types", source / "packaging/dolm.convs"};
    private_cupsd cups(extras);
    if (!make_queue(cups)) {
        std::fprintf(stderr, "cannot make the queue %s\n", queue);
        return 1;
    }

    const fs::path report = cups.root() / "tmp/report.prn";
    std::FILE* out = std::fopen(report.c_str(), "wb");
    if (out == nullptr) return 1;
    const long pages = bench::write_report(out, megabytes << 20);
    std::fclose(out);
    fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    std::printf("report: %.1f MB, %ld pages; %d interleaved runs per case, median\n",
                static_cast<double>(fs::file_size(report)) / 1e6, pages, runs);

    const job_case cases[] = {
        {"dolmtopdf 1-up", "application/x-line-printer-document", "1"},
        {"texttopdf 1-up", "text/plain", "1"},
        {"dolmtopdf 4-up", "application/x-line-printer-document", "4"},
        {"texttopdf 4-up", "text/plain", "4"},
    };
    constexpr std::size_t count = sizeof cases / sizeof cases[0];
    std::vector<std::vector<double>> times(count);
    std::vector<job_result> last(count);
    for (int round = 0; round < runs; ++round) {
        for (std::size_t k = 0; k < count; ++k) {
            const job_result r = turnaround(cups, report.string(), cases[k]);
            if (r.seconds >= 0) times[k].push_back(r.seconds);
            last[k] = r;
            cups.reset();
        }
    }

    std::printf("%-16s %10s %12s %8s %12s\n", "filter", "seconds", "pages/s", "sheets",
                "output MB");
    std::vector<double> medians(count);
    for (std::size_t k = 0; k < count; ++k) {
        medians[k] = median(times[k]);
        if (times[k].size() != static_cast<std::size_t>(runs)) {
            std::printf("%-16s failed (%zu of %d jobs reached the printer)\n", cases[k].name,
                        times[k].size(), runs);
            continue;
        }
        std::printf("%-16s %10.3f %12.0f %8ld %12.2f\n", cases[k].name, medians[k],
                    static_cast<double>(pages) / medians[k], last[k].sheets,
                    static_cast<double>(last[k].bytes) / 1e6);
    }
    for (std::size_t k = 0; k + 1 < count; k += 2) {
        if (medians[k] <= 0 || medians[k + 1] <= 0) continue;
        const std::string grid = std::string(cases[k].name).substr(10);
        const double ratio = medians[k + 1] / medians[k];
        std::printf("ratio %s: texttopdf takes %.1fx dolmtopdf's time\n", grid.c_str(), ratio);
        // A row of scripts/bench.sh's table.
        std::printf(
            "summary: cups_filter\tjob turnaround through cupsd, %s, %lld MiB report (%ld "
            "pages)\ttexttopdf %.3f s\t%.3f s, %.0f pages/s\t%.1fx faster than texttopdf\t%s\n",
            grid.c_str(), megabytes, pages, medians[k + 1], medians[k],
            static_cast<double>(pages) / medians[k], ratio,
            ratio > 1 ? "faster than texttopdf: met" : "faster than texttopdf: NOT met");
    }
    return 0;
}

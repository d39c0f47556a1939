// Remote printing over a link with latency: the built dolm as client and as print server
// (dolm -console, printing to the queues of a private CUPS), with a delay proxy on 127.0.0.1
// between them that holds every byte for the same time in each direction (no delay, 10 ms and
// 25 ms: round trips of 0, 20 and 50 ms). For each link:
//
//   raw      dolm -raw of a 1 MiB document to a raw queue
//   graphic  dolm -prn of a 1 MiB report (about 190 pages) with a 1 MiB background BMP that the
//            server has not cached yet (a new image for every run), to a PDF queue
//   info     dolm -info
//
// each by: this dolm against this server ("new/new"); an older dolm, which speaks only the
// 64-byte protocol, against this server ("old/new"); the older dolm against an older server
// ("today"); and, as the link's own cost, a plain TCP copy of the same bytes through the same
// proxy (connect, send, end, wait for the receiver's one-byte acknowledgement). Medians of RUNS
// interleaved runs; ratios against the plain copy and against "today".
//
// "today" over a delayed link takes minutes per run for 1 MiB, so there it is measured at two
// small sizes (16 KiB and 32 KiB of document, and of background for the graphic print) and
// computed for 1 MiB by the straight line through the two; without delay it is measured whole.
// The figure is marked "(computed)". REMOTE_LINK_BENCH_WHOLE=1 measures it whole everywhere.
//
// Usage: remote_link_bench DOLM OLD_DOLM WORK_FOLDER [RUNS=5] [DELAY_MS ...]
//   OLD_DOLM "-" leaves out the rows that need an older dolm; OLD_DOLM the same as DOLM measures
//   only "today" and the plain copy (the figures before a change of the protocol).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/delay_proxy.h"
#include "bench/report_generator.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/timed_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::private_cupsd;

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void write_all(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit BMP of about `bytes` bytes, its pixels a function of `seed`: every seed another file.
std::string make_bmp(std::size_t bytes, unsigned seed) {
    test_support::bmp_spec picture;
    picture.width = picture.height = 8;
    while (static_cast<std::size_t>(picture.width * 3 + 3) *
               static_cast<std::size_t>(picture.width) <
           bytes) {
        picture.height = ++picture.width;
    }
    picture.pixel = [seed](int c, int r) {
        return static_cast<std::uint32_t>(((c * 7 + r + seed) & 0xFF) |
                                          ((r * 3 + seed * 5) & 0xFF) << 8 |
                                          ((c + r * 5) & 0xFF) << 16);
    };
    return test_support::make_bmp(picture);
}

std::string report(long long bytes) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&text, &size);
    bench::write_report(memory, bytes);
    std::fclose(memory);
    std::string r(text, size);
    std::free(text);
    return r;
}

// A print server in the background: dolm -console on a free port, its files in `folder`.
class console_server {
  public:
    console_server(const std::string& dolm, const fs::path& folder) {
        fs::create_directories(folder);
        {
            bench::copy_receiver probe;  // a port the system picked, free again once it closes
            port_ = probe.port();
        }
        const std::string endpoint = "127.0.0.1:" + port_;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back("DOLM_SERVICE_DIR=" + folder.string());
        std::vector<char*> envp, argv;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{dolm, "-console", endpoint};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder / "console.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, dolm.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start " + dolm);
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 400; ++i) {
            try {
                bench::plain_copy(port_, "");  // fails until the server listens
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;
        }
    }
    ~console_server() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    const std::string& port() const { return port_; }

  private:
    pid_t pid_ = -1;
    std::string port_;
};

struct setup {
    std::string dolm, old_dolm;
    fs::path work;
    int runs = 5;
    unsigned seed = 0;  // the next background image
};

// Seconds for one run of `argv` (the endpoint "{h}" replaced), or -1 when it failed.
double time_dolm(const std::vector<std::string>& argv, const std::string& endpoint,
                 const fs::path& work, std::string* output = nullptr) {
    std::vector<std::string> a = argv;
    for (auto& s : a)
        if (s == "{h}") s = endpoint;
    const fs::path out = work / "out.txt";
    const auto r = test_support::timed_run(a, {out.string(), false, {}});
    if (output != nullptr) *output = read_all(out);
    if (!r.ok) {
        std::fprintf(stderr, "failed: %s ... -h %s\n", a[0].c_str(), endpoint.c_str());
        return -1;
    }
    return r.seconds;
}

struct work_item {
    std::string name;
    // The command for a document of `bytes` (background of the same size for the graphic
    // print); returns its argv, with "{h}" for the endpoint; new files for each call.
    std::function<std::vector<std::string>(const std::string& dolm, std::size_t bytes)> command;
    std::size_t bytes;         // the document (and background) size of the real work
    std::size_t copied_bytes;  // what the plain copy moves
};

struct row_figures {
    double copy = -1, new_new = -1, old_new = -1, today = -1;
    bool today_computed = false;
};

void print_row(const std::string& name, const row_figures& f) {
    auto cell = [](double v) {
        char text[32];
        if (v < 0) return std::string("      -");
        std::snprintf(text, sizeof text, "%8.3f", v);
        return std::string(text);
    };
    auto ratio = [](double a, double b) {
        char text[32];
        if (a < 0 || b <= 0) return std::string("     -");
        std::snprintf(text, sizeof text, "%7.1fx", a / b);
        return std::string(text);
    };
    std::printf(
        "  %-8s copy %s s | new/new %s s (%s copy, %s faster than today) | old/new %s s "
        "(%s faster than today) | today %s s%s\n",
        name.c_str(), cell(f.copy).c_str(), cell(f.new_new).c_str(),
        ratio(f.new_new, f.copy).c_str(), ratio(f.today, f.new_new).c_str(),
        cell(f.old_new).c_str(), ratio(f.today, f.old_new).c_str(), cell(f.today).c_str(),
        f.today_computed ? " (computed)" : "");
}

// The row for scripts/bench.sh's table, with the goals of the link: at 0 ms, this dolm no
// slower than today; over a delayed link, raw printing within 3x the plain copy, the graphic
// print under a second, and an older client served at least 10x faster than today.
void print_summary(const std::string& name, int delay_ms, const row_figures& f) {
    if (f.new_new < 0) return;
    std::string goal;
    bool met = true;
    if (delay_ms == 0) {
        goal = "no slower than today";
        met = f.today < 0 || f.new_new <= f.today * 1.05;
    } else if (name == "raw") {
        goal = "<= 3x the copy";
        met = f.new_new <= 3 * f.copy;
    } else if (name == "graphic") {
        goal = "< 1 s";
        met = f.new_new < 1;
    }
    if (delay_ms != 0 && name != "info" && f.old_new > 0 && f.today > 0) {
        goal += ", old client >= 10x faster than today";
        met = met && f.today >= 10 * f.old_new;
    }
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf(
        "summary: remote_link\t%s, %d ms each way\tplain copy %.3f s, today %.3f s%s"
        "\tnew/new %.3f s, old/new %.3f s\t%.1fx the copy, %.0fx / %.0fx faster than "
        "today\t%s: %s\n",
        name.c_str(), delay_ms, f.copy, f.today, f.today_computed ? " (computed)" : "", f.new_new,
        f.old_new, ratio(f.new_new, f.copy), ratio(f.today, f.new_new), ratio(f.today, f.old_new),
        goal.empty() ? "-" : goal.c_str(),
        goal.empty() ? "-"
        : met        ? "met"
                     : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: remote_link_bench DOLM OLD_DOLM WORK [RUNS] [DELAY_MS...]\n");
        return 2;
    }
    setup s;
    s.dolm = fs::absolute(argv[1]).string();
    s.old_dolm = std::string(argv[2]) == "-" ? "" : fs::absolute(argv[2]).string();
    s.work = fs::absolute(argv[3]);
    s.runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    std::vector<int> delays;
    for (int i = 5; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
    if (delays.empty()) delays = {0, 10, 25};
    fs::create_directories(s.work);
    const bool only_today = s.dolm == s.old_dolm;

    auto& cups = private_cupsd::shared();
    const fs::path docs = s.work / "docs";
    fs::create_directories(docs);
    const std::size_t mib = 1 << 20;
    std::map<std::size_t, fs::path> raw_docs, reports;
    for (std::size_t size : {std::size_t{16} << 10, std::size_t{32} << 10, mib}) {
        std::string raw;
        for (std::size_t line = 0; raw.size() < size; ++line) {
            raw += "riga " + std::to_string(line) + " testo di prova a larghezza fissa\r\n";
        }
        raw.resize(size);
        raw_docs[size] = docs / ("raw-" + std::to_string(size) + ".prn");
        write_all(raw_docs[size], raw);
        std::string r = report(static_cast<long long>(size));
        r.resize(size);
        reports[size] = docs / ("report-" + std::to_string(size) + ".prn");
        write_all(reports[size], r);
    }

    std::vector<work_item> items;
    items.push_back({"raw",
                     [&](const std::string& dolm, std::size_t bytes) {
                         return std::vector<std::string>{
                             dolm,  "-raw", private_cupsd::raw_queue,   "-h",
                             "{h}", "-f",   raw_docs.at(bytes).string()};
                     },
                     mib, mib});
    items.push_back({"graphic",
                     [&](const std::string& dolm, std::size_t bytes) {
                         const fs::path image = docs / ("bg-" + std::to_string(++s.seed) + ".bmp");
                         write_all(image, make_bmp(bytes, s.seed));
                         return std::vector<std::string>{
                             dolm,          "-prn", private_cupsd::pdf_queue,   "-h",
                             "{h}",         "-f",   reports.at(bytes).string(), "-bg",
                             image.string()};
                     },
                     mib, 2 * mib});
    items.push_back({"info",
                     [&](const std::string& dolm, std::size_t) {
                         return std::vector<std::string>{dolm, "-info", "-h", "{h}"};
                     },
                     0, 0});

    console_server new_server(s.dolm, s.work / "server-new");
    std::unique_ptr<console_server> old_server;
    if (!s.old_dolm.empty())
        old_server = std::make_unique<console_server>(s.old_dolm, s.work / "server-old");
    bench::copy_receiver receiver;

    // The size of the info report, for its plain copy.
    std::string info_output;
    time_dolm({s.dolm, "-info", "-h", "{h}"}, "127.0.0.1:" + new_server.port(), s.work,
              &info_output);
    items.back().copied_bytes = info_output.size();

    std::printf("remote printing through a delay proxy on 127.0.0.1, medians of %d runs\n", s.runs);
    for (const int delay_ms : delays) {
        const auto delay = std::chrono::milliseconds(delay_ms);
        bench::delay_proxy to_new(new_server.port(), delay);
        std::unique_ptr<bench::delay_proxy> to_old;
        if (old_server) to_old = std::make_unique<bench::delay_proxy>(old_server->port(), delay);
        bench::delay_proxy to_copy(receiver.port(), delay);
        const std::string new_endpoint = "127.0.0.1:" + to_new.port();
        const std::string old_endpoint = to_old ? "127.0.0.1:" + to_old->port() : "";
        std::printf("\n%d ms each way (round trip %d ms)\n", delay_ms, 2 * delay_ms);
        for (const work_item& item : items) {
            cups.reset();
            row_figures f;
            std::vector<double> copy, new_new, old_new, today;
            const std::string copied(item.copied_bytes, 'x');
            const bool today_whole =
                delay_ms == 0 || item.bytes == 0 || std::getenv("REMOTE_LINK_BENCH_WHOLE");
            for (int run = 0; run < s.runs; ++run) {
                copy.push_back(bench::plain_copy(to_copy.port(), copied));
                if (!only_today) {
                    new_new.push_back(
                        time_dolm(item.command(s.dolm, item.bytes), new_endpoint, s.work));
                }
                if (!old_server) continue;
                if (!only_today) {
                    old_new.push_back(
                        time_dolm(item.command(s.old_dolm, item.bytes), new_endpoint, s.work));
                }
                if (today_whole) {
                    today.push_back(
                        time_dolm(item.command(s.old_dolm, item.bytes), old_endpoint, s.work));
                }
            }
            if (old_server && !today_whole) {
                // Two small sizes, and the straight line through them at the real size.
                const std::size_t small = 16 << 10, twice = 32 << 10;
                std::vector<double> at_small, at_twice;
                for (int run = 0; run < std::min(s.runs, 3); ++run) {
                    at_small.push_back(
                        time_dolm(item.command(s.old_dolm, small), old_endpoint, s.work));
                    at_twice.push_back(
                        time_dolm(item.command(s.old_dolm, twice), old_endpoint, s.work));
                }
                const double a = median(at_small), b = median(at_twice);
                const double per_byte = (b - a) / static_cast<double>(twice - small);
                today.push_back(a + per_byte * static_cast<double>(item.bytes - small));
                f.today_computed = true;
            }
            f.copy = median(copy);
            f.new_new = median(new_new);
            f.old_new = median(old_new);
            f.today = median(today);
            print_row(item.name, f);
            print_summary(item.name, delay_ms, f);
            std::fflush(stdout);
        }
    }
    cups.reset();
    return 0;
}

// dolm.exe, the Windows build, under Wine against real parts: the spooler is Wine's winspool on
// a private CUPS scheduler, sockets are real loopback connections with the Linux dolm on the
// other side, the service runs under Wine's service control manager.
//
// Every Wine process runs in a prefix of the test's own (a temporary folder), sees only the
// private scheduler (CUPS_SERVER), and has Wine's debugger switched off so that a crash ends the
// process with a failure code instead of a debugger session. The path of dolm.exe comes from
// DOLM_WINDOWS_BINARY (scripts/test-windows.sh sets it).
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/socket_handle.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::process_options;
using test_support::process_result;
using test_support::run_process;

// Unix line ends as a Windows program writes them to a stream in text mode.
std::string crlf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

// A program of the build machine, found on PATH (the process helper runs a path, not a name).
std::string tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && fs::exists(candidate)) return candidate.string();
    }
    throw std::runtime_error(name + " not found on PATH");
}

using test_support::accepts_connections;
using test_support::free_port;

bool wait_until_accepting(const std::string& port, bool accepting, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (accepts_connections(port) != accepting) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The Wine prefix of this test process, with dolm.exe copied into it (a service writes its log
// and cache beside the program). Made on first use, after the private scheduler has started;
// its Wine processes are ended with the prefix's own wineserver when the tests end.
class wine_prefix {
  public:
    static wine_prefix& shared() {
        static wine_prefix instance;
        return instance;
    }

    process_options options(const std::string& input = "") const {
        process_options o;
        o.env = env_;
        o.input = input;
        o.timeout = 120s;
        return o;
    }
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> result{tool("wine"), exe_.string()};
        result.insert(result.end(), args.begin(), args.end());
        return result;
    }
    // The folder of dolm.exe in the prefix, seen from Linux.
    const fs::path& program_dir() const { return program_dir_; }

    // A quiet Wine process that keeps the prefix's wineserver and service manager alive: without
    // one, a service started by "net start" or StartService is ended about 2 s after the
    // starting program exits.
    void keep_alive() {
        if (keeper_) return;
        process_options o = options();
        o.timeout = 3600s;
        keeper_ = std::make_unique<test_support::background_process>(
            std::vector<std::string>{tool("wine"), "ping", "-n", "3600", "127.0.0.1"}, o);
    }

    ~wine_prefix() {
        keeper_.reset();
        process_options o = options();
        o.timeout = 60s;
        run_process({tool("wineserver"), "-k"}, o);
        run_process({tool("wineserver"), "-w"}, o);
    }

  private:
    wine_prefix() {
        const char* exe = std::getenv("DOLM_WINDOWS_BINARY");
        if (exe == nullptr || *exe == '\0' || !fs::exists(exe)) {
            throw std::runtime_error("DOLM_WINDOWS_BINARY does not name dolm.exe");
        }
        auto& cups = test_support::private_cupsd::shared();
        env_ = cups.env();
        env_["WINEPREFIX"] = (dir_.path() / "prefix").string();
        env_["WINEDEBUG"] = "-all";
        env_["WINEDLLOVERRIDES"] = "winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d";
        env_["DISPLAY"] = "";
        program_dir_ = dir_.path() / "prefix" / "drive_c" / "dolm";
        // The first run creates the prefix.
        process_options o = options();
        o.timeout = 300s;
        const process_result boot = run_process({tool("wineboot"), "-i"}, o);
        if (boot.exit_code != 0) throw std::runtime_error("wineboot failed: " + boot.err);
        fs::create_directories(program_dir_);
        exe_ = program_dir_ / "dolm.exe";
        fs::copy_file(exe, exe_);
    }

    test_support::temp_dir dir_;
    std::map<std::string, std::string> env_;
    fs::path program_dir_;
    fs::path exe_;
    std::unique_ptr<test_support::background_process> keeper_;
};

process_result dolm_exe(const std::vector<std::string>& args, const std::string& input = "") {
    wine_prefix& wine = wine_prefix::shared();
    return run_process(wine.argv(args), wine.options(input));
}

process_result dolm_linux(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{test_support::dolm_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_options o;
    o.env = test_support::private_cupsd::shared().env();
    o.input = input;
    return run_process(argv, o);
}

// Every byte value once, and line ends of every kind.
std::string all_bytes() {
    std::string bytes = "riga 1\r\nriga 2\nriga 3\rfine\x1a dopo Ctrl+Z\n";
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

TEST(Wine, UsageTextsAreExactWithWindowsLineEnds) {
    for (const char* topic : {"service", "info", "raw", "xml", "prn"}) {
        const process_result r = dolm_exe({"-help", topic});
        EXPECT_EQ(r.exit_code, 0) << topic << r.err;
        EXPECT_EQ(r.out, crlf(test_support::read_file(test_support::source_dir() +
                                                      "/tests/data/help/" + topic + ".txt")))
            << topic;
        EXPECT_EQ(r.err, "") << topic;
    }
    const process_result unknown = dolm_exe({"-help", "nessuno"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_TRUE(unknown.err.starts_with("dolm 1.2 (WIN32 client/server)\r\nBuilt ")) << unknown.err;
}

TEST(Wine, InfoListsThePrivateQueues) {
    const process_result r = dolm_exe({"-info"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string expected_tail =
        "Sistema operativo: Windows 2000/XP\r\n"
        "Stampante di default: dolm-raw\r\n"
        "Stampanti configurate:\r\n";
    ASSERT_TRUE(r.out.starts_with("dolm 1.2 (Built ")) << r.out;
    const std::size_t at = r.out.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string report = r.out.substr(at + 4);
    EXPECT_TRUE(report.starts_with(expected_tail)) << report;
    EXPECT_NE(report.find("\r\n  dolm-raw\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n  dolm-pdf\r\n"), std::string::npos) << report;
}

TEST(Wine, RawPrintingDeliversTheBytesExactly) {
    auto& cups = test_support::private_cupsd::shared();
    struct row {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> expected;
    };
    const std::string bytes = all_bytes();
    std::string long_input;
    for (int i = 0; i < 3000; ++i) long_input += static_cast<char>('a' + i % 26);
    const row rows[] = {
        {{"-raw", "dolm-raw"}, bytes, {bytes}},
        // The default printer, two copies: two jobs.
        {{"-raw", "-n", "2"}, long_input, {long_input, long_input}},
        {{"-raw", "dolm-raw", "-crlf"}, "a\r\nb\nc\rd\n", {"a\r\nb\r\ncd\r\n"}},
    };
    for (const row& r : rows) {
        cups.reset();
        std::vector<std::string> args = r.args;
        const process_result run = dolm_exe(args, r.input);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto jobs = cups.wait_for_jobs(cups.raw_queue, r.expected.size());
        ASSERT_EQ(jobs.size(), r.expected.size()) << r.args.at(1);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].data, r.expected[i]) << r.args.at(1) << " job " << i;
            EXPECT_EQ(jobs[i].title, "dolm");
        }
    }
    const process_result wrong = dolm_exe({"-raw", "nessuna-stampante"}, "x");
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_TRUE(wrong.err.starts_with("OpenPrinter failed (1801): ")) << wrong.err;
}

// A Linux path as a Windows program names it (drive Z: is the Linux root in a Wine prefix).
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

// A small BMP of pure red, drawn as a background: its colour is easy to find on a page.
void write_red_bmp(const std::string& file) {
    test_support::bmp_spec red;
    red.width = 8;
    red.height = 8;
    red.pixel = [](int, int) { return 0xFF0000U; };
    test_support::write_file(file, test_support::make_bmp(red));
}

// The width in points of each word of a PostScript document, in reading order, through
// Ghostscript (to PDF) and pdftotext's word boxes.
std::vector<std::pair<std::string, double>> word_widths(const fs::path& ps) {
    const fs::path pdf = ps.string() + ".pdf";
    const process_result convert = run_process({tool("ps2pdf"), ps.string(), pdf.string()});
    EXPECT_EQ(convert.exit_code, 0) << convert.err;
    const process_result text = run_process({tool("pdftotext"), "-bbox", pdf.string(), "-"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    std::vector<std::pair<std::string, double>> words;
    const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(text.out.begin(), text.out.end(), word);
         it != std::sregex_iterator(); ++it) {
        words.emplace_back((*it)[3].str(), std::stod((*it)[2].str()) - std::stod((*it)[1].str()));
    }
    return words;
}

// The number of pure red pixels in each quarter of the first page of a PostScript document,
// rendered by Ghostscript at `dpi`: top left, top right, bottom left, bottom right.
std::vector<long> red_pixels_per_quarter(const fs::path& ps, int dpi) {
    const fs::path ppm = ps.string() + ".ppm";
    const process_result render =
        run_process({tool("gs"), "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dFirstPage=1",
                     "-dLastPage=1", "-sDEVICE=ppmraw", "-r" + std::to_string(dpi),
                     "-sOutputFile=" + ppm.string(), ps.string()});
    EXPECT_EQ(render.exit_code, 0) << render.err;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    in >> magic >> std::ws;
    while (in.peek() == '#') in.ignore(1 << 16, '\n');  // Ghostscript names itself in a comment
    in >> width >> height >> maximum;
    in.get();
    std::vector<long> counts(4, 0);
    if (magic != "P6" || width <= 0 || height <= 0) {
        ADD_FAILURE() << "no picture from " << ps;
        return counts;
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &row[static_cast<std::size_t>(x) * 3];
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
                ++counts[static_cast<std::size_t>((y >= height / 2 ? 2 : 0) +
                                                  (x >= width / 2 ? 1 : 0))];
            }
        }
    }
    return counts;
}

TEST(Wine, GraphicPrintHasThePitchAndTheBackgroundInEveryCell) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir dir;
    write_red_bmp(dir.file("red.bmp"));
    // Page 1: one word at each pitch (10, 12, 15, 17 and 20 characters per inch); three pages
    // more fill the other cells of a 2 x 2 sheet.
    const std::string word = "MMMMMMMMMM";
    std::string document = word + "\n";
    for (const char* code : {"\x1bM", "\x1bg", "\x1bQ", "\x1bN"}) document += code + word + "\n";
    document += "\f2\f3\f4\f";
    test_support::write_file(dir.file("doc.prn"), document);

    // Each background is one inch square, inside each cell's margins.
    const process_result r =
        dolm_exe({"-prn", "dolm-pdf", "-c", "2:2:lt", "-bg", windows_path(dir.path() / "red.bmp"),
                  "0:0:1440:1440", "-f", windows_path(dir.path() / "doc.prn")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto jobs = cups.wait_for_jobs(cups.pdf_queue, 1);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].title, "dolm");
    ASSERT_TRUE(jobs[0].data.starts_with("%!PS")) << jobs[0].data.substr(0, 40);
    const fs::path ps = dir.path() / "job.ps";
    test_support::write_file(ps.string(), jobs[0].data);

    // Ten characters at p characters per inch are 72 * 10 / p points wide.
    const double expected[] = {72.0, 60.0, 48.0, 42.35, 36.0};
    std::vector<double> widths;
    for (const auto& [text, width] : word_widths(ps)) {
        if (text == word) widths.push_back(width);
    }
    ASSERT_EQ(widths.size(), 5U);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        EXPECT_NEAR(widths[i], expected[i], 1.5) << "line " << i + 1;
    }

    // One square inch of red in every quarter of the sheet: 72 x 72 pixels at 72 dpi, less what
    // the edges lose to smoothing.
    for (const long count : red_pixels_per_quarter(ps, 72)) {
        EXPECT_GT(count, 72 * 72 * 7 / 10);
        EXPECT_LT(count, 72 * 72 * 12 / 10);
    }
}

// Stops a console server of dolm.exe with dolm.exe -stop, and checks its log.
void stop_windows_console(test_support::background_process& server, const std::string& endpoint) {
    const process_result stop = dolm_exe({"-stop", endpoint});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    const process_result ended = server.wait(60s);
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_NE(ended.out.find("Servizio avviato\r\n"), std::string::npos) << ended.out;
    EXPECT_TRUE(ended.out.ends_with("Servizio terminato\r\n")) << ended.out;
}

TEST(Wine, LinuxClientPrintsThroughAWindowsServer) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    wine_prefix& wine = wine_prefix::shared();
    test_support::temp_dir dir;
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    test_support::background_process server(wine.argv({"-console", endpoint}), wine.options());
    ASSERT_TRUE(wait_until_accepting(port, true, 60s)) << server.output_so_far();

    const process_result info = dolm_linux({"-info", "-h", endpoint});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(
        info.out.find("\nSistema operativo: Windows 2000/XP\nStampante di default: dolm-raw\n"),
        std::string::npos)
        << info.out;

    const std::string bytes = all_bytes();
    const process_result raw = dolm_linux({"-raw", "dolm-raw", "-h", endpoint}, bytes);
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    auto jobs = cups.wait_for_jobs(cups.raw_queue, 1);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].data, bytes);

    // A background image on the client's side is fetched by the server and drawn through GDI.
    write_red_bmp(dir.file("red.bmp"));
    const process_result graphic = dolm_linux(
        {"-prn", "dolm-pdf", "-bg", dir.file("red.bmp"), "0:0:1440:1440", "-h", endpoint},
        "Remoto\f");
    EXPECT_EQ(graphic.exit_code, 0) << graphic.err;
    jobs = cups.wait_for_jobs(cups.pdf_queue, 1);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(jobs[0].data.starts_with("%!PS"));
    const fs::path ps = dir.path() / "remote.ps";
    test_support::write_file(ps.string(), jobs[0].data);
    const auto red_counts = red_pixels_per_quarter(ps, 72);
    EXPECT_GT(red_counts[0], 72 * 72 * 7 / 10);

    stop_windows_console(server, endpoint);
    EXPECT_FALSE(accepts_connections(port));
}

TEST(Wine, WindowsClientPrintsThroughALinuxServer) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir dir;
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    process_options server_options;
    server_options.env = cups.env();
    server_options.env["DOLM_SERVICE_DIR"] = dir.path().string();
    test_support::background_process server({test_support::dolm_binary(), "-console", endpoint},
                                            server_options);
    ASSERT_TRUE(wait_until_accepting(port, true, 30s)) << server.output_so_far();

    const process_result info = dolm_exe({"-info", "-h", endpoint});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("\r\nSistema operativo: Linux "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\r\n  dolm-raw\r\n"), std::string::npos) << info.out;

    const std::string bytes = all_bytes();
    const process_result raw = dolm_exe({"-raw", "dolm-raw", "-h", endpoint}, bytes);
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    auto jobs = cups.wait_for_jobs(cups.raw_queue, 1);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].data, bytes);

    write_red_bmp(dir.file("red.bmp"));
    const process_result graphic =
        dolm_exe({"-prn", "dolm-pdf", "-bg", windows_path(dir.path() / "red.bmp"), "-h", endpoint},
                 "Remoto\f");
    EXPECT_EQ(graphic.exit_code, 0) << graphic.err;
    jobs = cups.wait_for_jobs(cups.pdf_queue, 1);
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(jobs[0].data.starts_with("%PDF")) << jobs[0].data.substr(0, 20);

    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(30s).exit_code, 0);
}

TEST(Wine, ConsoleServerStopsByName) {
    wine_prefix& wine = wine_prefix::shared();
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    // Nothing runs there yet: no event of that name.
    const process_result none = dolm_exe({"-stop", endpoint});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_TRUE(none.err.starts_with("OpenEvent failed (2): ")) << none.err;

    test_support::background_process server(wine.argv({"-console", endpoint}), wine.options());
    ASSERT_TRUE(wait_until_accepting(port, true, 60s)) << server.output_so_far();
    stop_windows_console(server, endpoint);
    EXPECT_FALSE(accepts_connections(port));

    // No Startup-folder shortcut in the Windows build: refused, nothing written on the Linux side.
    const process_result startup = dolm_exe({"-install-startup", endpoint});
    EXPECT_EQ(startup.exit_code, 1);
    EXPECT_EQ(startup.err, "impossibile aggiungere dolm in \"Esecuzione automatica\"\r\n");
}

TEST(Wine, ServiceIsInstalledStartedStoppedAndRemoved) {
    wine_prefix& wine = wine_prefix::shared();
    wine.keep_alive();
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const fs::path log = wine.program_dir() / ("dolm-127.0.0.1-" + port + ".log");

    const process_result typed = dolm_exe({"-service", endpoint});
    EXPECT_EQ(typed.exit_code, 1);
    // Call names are cut to 24 characters in error texts.
    EXPECT_TRUE(typed.err.starts_with("StartServiceCtrlDispatch failed (1063): ")) << typed.err;

    const process_result install = dolm_exe({"-install", endpoint});
    ASSERT_EQ(install.exit_code, 0) << install.err;
    const process_result again = dolm_exe({"-install", endpoint});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(again.err.starts_with("CreateService failed (1073): ")) << again.err;

    const process_result start = dolm_exe({"-start", endpoint});
    EXPECT_EQ(start.exit_code, 0) << start.err;
    ASSERT_TRUE(wait_until_accepting(port, true, 60s));
    const process_result info = dolm_linux({"-info", "-h", endpoint});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("Sistema operativo: Windows"), std::string::npos) << info.out;

    const process_result stop = dolm_exe({"-stop", endpoint});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_TRUE(wait_until_accepting(port, false, 60s));
    // The service writes its last line as it stops.
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::string text;
    while (std::chrono::steady_clock::now() < end) {
        text = fs::exists(log) ? test_support::read_file(log.string()) : "";
        if (text.find("Servizio terminato") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(text.find("Servizio avviato"), std::string::npos) << text;
    EXPECT_NE(text.find("Connesso: 127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("Servizio terminato"), std::string::npos) << text;

    const process_result remove = dolm_exe({"-remove", endpoint});
    EXPECT_EQ(remove.exit_code, 0) << remove.err;
    const process_result gone = dolm_exe({"-remove", endpoint});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_TRUE(gone.err.starts_with("OpenService failed (1060): ")) << gone.err;
}

}  // namespace

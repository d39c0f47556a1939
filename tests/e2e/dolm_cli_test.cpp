// The built dolm as a user meets it: exit codes, standard error lines, standard output bytes,
// files created or not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/front/entry.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::process_result;
using test_support::run_process;

process_result dolm(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{test_support::dolm_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::process_options options;
    options.input = input;
    return run_process(argv, options);
}

const std::string banner_start = "dolm 1.2 (WIN32 client/server)\nBuilt ";

TEST(DolmCli, HelpWritesTheUsageTextAndExitsZero) {
    // tests/data/help/<topic>.txt: the exact text of each topic, spacing included.
    for (const char* topic : {"service", "info", "raw", "xml", "prn"}) {
        process_result r = dolm({"-help", topic});
        EXPECT_EQ(r.exit_code, 0) << topic;
        EXPECT_EQ(r.out, test_support::read_file(test_support::source_dir() + "/tests/data/help/" +
                                                 topic + ".txt"))
            << topic;
        EXPECT_EQ(r.err, "") << topic;
    }
}

TEST(DolmCli, LongHelpAndVersionAnswerOnStandardOutput) {
    const process_result help = dolm({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    // Every command, and the banner's hint.
    for (const char* command :
         {"dolm [-prn printer]", "dolm -raw", "dolm -xml", "dolm -info", "dolm -install",
          "dolm -remove ", "dolm -start", "dolm -stop", "dolm -install-startup",
          "dolm -remove-startup", "dolm -console", "dolm -service",
          "dolm -help service|info|raw|xml|prn", "dolm --version"}) {
        EXPECT_NE(help.out.find("\n  " + std::string(command)), std::string::npos) << command;
    }
    EXPECT_NE(help.out.find("Per le opzioni della linea di comando, digitare:\n"
                            "  dolm -help service|info|raw|xml|prn\n"),
              std::string::npos)
        << help.out;

    const process_result version = dolm({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    // The banner's version and build stamp.
    const std::string banner = dolm::banner_text();
    const std::size_t stamp = banner.find("Built ");
    EXPECT_EQ(version.out,
              "dolm 1.2\n" + banner.substr(stamp, banner.find('\n', stamp) + 1 - stamp));

    if (std::filesystem::exists("/dev/full")) {
        for (const char* option : {"--help", "--version"}) {
            const process_result r = run_process(
                {"/bin/sh", "-c", test_support::dolm_binary() + " " + option + " >/dev/full"});
            EXPECT_EQ(r.exit_code, 1) << option;
            EXPECT_EQ(r.err, "impossibile scrivere l'output\n") << option;
        }
    }
}

TEST(DolmCli, NoArgumentsPrintStandardInputOnTheDefaultPrinter) {
    // LPDEST names the default printer; a pdf: printer needs no spooler.
    test_support::temp_dir dir;
    test_support::process_options options;
    options.input = "Totale\n\fSeconda\n";
    options.env["LPDEST"] = "pdf:" + dir.file("default.pdf");
    process_result r = run_process({test_support::dolm_binary()}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    process_result text =
        run_process({"/usr/bin/pdftotext", dir.file("default.pdf"), dir.file("default.txt")});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // Two pages (pdftotext ends each with a form feed), one word on each.
    const std::string pages = test_support::read_file(dir.file("default.txt"));
    const std::size_t first_end = pages.find('\f');
    ASSERT_NE(first_end, std::string::npos) << pages;
    EXPECT_NE(pages.substr(0, first_end).find("Totale"), std::string::npos) << pages;
    EXPECT_NE(pages.substr(first_end).find("Seconda"), std::string::npos) << pages;
    EXPECT_EQ(std::count(pages.begin(), pages.end(), '\f'), 2) << pages;
}

// The number of pages pdfinfo reads in a PDF file; -1 when it cannot read the file.
int pdf_pages(const std::string& file) {
    process_result info = run_process({"/usr/bin/pdfinfo", file});
    const std::size_t at = info.out.find("Pages:");
    if (info.exit_code != 0 || at == std::string::npos) return -1;
    return std::stoi(info.out.substr(at + 6));
}

TEST(DolmCli, PdfDashWritesTheDocumentToStandardOutputInAPipeline) {
    // Standard output is a pipe (not seekable); nothing but the PDF may reach it. Two copies of
    // a two-page document make one PDF of four pages. "pdf:./-" is the file named "-".
    test_support::temp_dir dir;
    test_support::write_file(dir.file("in.prn"), "Totale\n\fSeconda\n");
    test_support::process_options options;
    options.working_dir = dir.path().string();
    options.env["DOLM"] = test_support::dolm_binary();
    process_result r = run_process(
        {"/bin/sh", "-c",
         "\"$DOLM\" -prn pdf:- -n 2 -f in.prn | cat > piped.pdf && \"$DOLM\" -prn pdf:./- -f in.prn"
         " && \"$DOLM\" -prn pdf:- < in.prn | pdftotext fd://0 -"},
        options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The last pipeline's text: both pages, nothing else but the layout's blanks.
    EXPECT_NE(r.out.find("Totale"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Seconda"), std::string::npos) << r.out;
    const std::string piped = test_support::read_file(dir.file("piped.pdf"));
    EXPECT_TRUE(piped.starts_with("%PDF-")) << piped.substr(0, 16);
    EXPECT_EQ(pdf_pages(dir.file("piped.pdf")), 4);
    EXPECT_EQ(pdf_pages(dir.file("-")), 2);
}

// A loopback port on which nothing listens.
std::string closed_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

TEST(DolmCli, RefusedConnectionIsOneSocketErrorLine) {
    const std::string endpoint = "127.0.0.1:" + closed_port();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-info", "-h", endpoint},
                                                 std::vector<std::string>{"-raw", "-h", endpoint},
                                                 std::vector<std::string>{"-h", endpoint}}) {
        process_result r = dolm(args, "abc\n");
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, "connect failed (111): Connection refused\n") << args[0];
    }
}

TEST(DolmCli, PortNumbersOutsideTheRangeAreRefusedBeforeAnythingHappens) {
    // Cut to 16 bits, 99999 would be 34463 and 65616 would be 80. No command may connect,
    // listen or write a service file: a server that listened would outlive the time-out.
    test_support::temp_dir dir;
    test_support::process_options options;
    options.env = {{"DOLM_UNIT_DIR", dir.file("units")},
                   {"DOLM_SERVICE_DIR", dir.path().string()},
                   {"XDG_CONFIG_HOME", dir.file("config")}};
    options.timeout = std::chrono::seconds(10);
    struct row {
        std::vector<std::string> args;
        std::string port;
    };
    const row rows[] = {
        {{"-info", "-h", "127.0.0.1:99999"}, "99999"},
        {{"-prn", "x", "-h", "127.0.0.1:65616"}, "65616"},
        {{"-raw", "-h", "127.0.0.1:0"}, "0"},
        {{"-console", "127.0.0.1:99999"}, "99999"},
        {{"-install", "127.0.0.1:-1"}, "-1"},
        {{"-install-startup", "127.0.0.1:70000"}, "70000"},
        {{"-start", "127.0.0.1:99999"}, "99999"},
    };
    for (const row& r : rows) {
        std::vector<std::string> argv{test_support::dolm_binary()};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        process_result result = run_process(argv, options);
        EXPECT_EQ(result.exit_code, 1) << r.args[0];
        EXPECT_EQ(result.out, "") << r.args[0];
        EXPECT_EQ(result.err, "porta non valida: " + r.port +
                                  " (un numero da 1 a 65535 o il nome di un servizio)\n")
            << r.args[0];
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DolmCli, SyntaxErrorsWriteOnlyTheBanner) {
    const std::vector<std::vector<std::string>> cases = {
        {"-help", "foo"},
        {"-x"},
        {"-prn"},
        {"-n", "2", "-n", "3"},
        {"-xml", "-h", "srv"},
        {"-crlf"},
        {""},
        {"-help"},
        {"-install", "-h", "srv"},
        // the long options answer only alone, spelled exactly
        {"--help", "-info"},
        {"-info", "--help"},
        {"--version", "x"},
        {"--helpx"},
        {"-help", "--help"},
        {"--Version"},
    };
    for (const auto& args : cases) {
        process_result r = dolm(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, dolm::banner_text()) << args[0];
        EXPECT_EQ(r.err.substr(0, banner_start.size()), banner_start);
        EXPECT_EQ(r.err.find("Stampa un documento"), std::string::npos);  // never a usage text
    }
    // The banner's lines: name, build stamp "Mmm dd yyyy hh:mm:ss", rights, empty, hint, empty.
    std::string banner = dolm::banner_text();
    std::string stamp = banner.substr(banner_start.size(),
                                      banner.find('\n', banner_start.size()) - banner_start.size());
    EXPECT_EQ(stamp.size(), 20u) << stamp;
    EXPECT_NE(banner.find("\n\nPer le opzioni della linea di comando, digitare:\n"
                          "  dolm -help service|info|raw|xml|prn\n\n"),
              std::string::npos);
}

TEST(DolmCli, XmlFromStandardInputAndFromFiles) {
    const std::string input =
        "Total\nSum \x1b"
        "E12\n";
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<document>\n"
        "  <page n=\"1\">\n"
        "    <line n=\"1\"><text cpi=\"10\">Total</text></line>\n"
        "    <line n=\"2\"><text cpi=\"10\">Sum </text><text cpi=\"10\" bold=\"yes\">12</text>"
        "</line>\n"
        "  </page>\n</document>\n";
    process_result r = dolm({"-xml"}, input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");

    test_support::temp_dir dir;
    test_support::write_file(dir.file("in.prn"), input);
    r = dolm({"-xml", dir.file("out.xml"), "-f", dir.file("in.prn")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");  // nothing on standard output when a file is named
    EXPECT_EQ(test_support::read_file(dir.file("out.xml")), expected);

    // An existing output file is truncated.
    test_support::write_file(dir.file("out.xml"), std::string(5000, 'z'));
    r = dolm({"-xml", dir.file("out.xml"), "-f", dir.file("in.prn")});
    EXPECT_EQ(test_support::read_file(dir.file("out.xml")), expected);

    // -len 0: pages end only at form feeds.
    r = dolm({"-xml", "-len", "0"}, std::string(100, '\n'));
    EXPECT_EQ(r.out.find("<page n=\"2\">"), std::string::npos);
    EXPECT_NE(r.out.find("<line n=\"100\"></line>"), std::string::npos);
}

TEST(DolmCli, MissingInputIsReportedBeforeTheOutputFileExists) {
    test_support::temp_dir dir;
    process_result r = dolm({"-xml", dir.file("out.xml"), "-f", dir.file("missing.txt")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "impossibile aprire file di input: " + dir.file("missing.txt") + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xml")));

    // A folder is not a readable document either.
    r = dolm({"-xml", dir.file("out2.xml"), "-f", dir.path().string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "impossibile aprire file di input: " + dir.path().string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out2.xml")));

    for (const char* command : {"-raw", "-info"}) {
        // -info opens no input at all, so a missing -f is a syntax error there.
        r = dolm({command, "-f", dir.file("missing.txt")});
        EXPECT_EQ(r.exit_code, 1);
        if (std::string(command) == "-raw") {
            EXPECT_EQ(r.err, "impossibile aprire file di input: " + dir.file("missing.txt") + "\n");
        }
    }
}

TEST(DolmCli, UncreatableOutputFile) {
    test_support::temp_dir dir;
    process_result r = dolm({"-xml", dir.file("no/such/folder/out.xml")}, "abc");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "impossibile creare file di output: " + dir.file("no/such/folder/out.xml") + "\n");
    EXPECT_EQ(r.out, "");
}

// "-xml -" is standard output, as "pdf:-" is; "./-" is a file of that name.
TEST(DolmCli, XmlDashIsStandardOutput) {
    test_support::temp_dir dir;
    test_support::process_options options;
    options.input = "abc\n";
    options.working_dir = dir.path().string();
    process_result r = run_process({test_support::dolm_binary(), "-xml", "-"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("<text cpi=\"10\">abc</text>"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
    r = run_process({test_support::dolm_binary(), "-xml", "./-"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(test_support::read_file(dir.file("-")).find("abc"), std::string::npos);
}

// An XML reading cut short, here by SIGTERM while the document still arrives, leaves the
// previous file as it was and no partial file beside it.
TEST(DolmCli, InterruptedXmlLeavesThePreviousFile) {
    test_support::temp_dir dir;
    const std::string out = dir.file("out.xml");
    const std::string fifo = dir.file("doc.fifo");
    test_support::write_file(out, "previous");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test_support::background_process run({test_support::dolm_binary(), "-xml", out, "-f", fifo});
    // Opening the pipe waits for dolm to open it; the document then stays unfinished.
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abc\n", 4), 4);
    const auto partial_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "out.xml" && name != "doc.fifo") names.push_back(name);
        }
        return names;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (partial_files().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(partial_files().size(), 1u) << "the reading goes to a file beside out.xml";
    ASSERT_TRUE(run.signal(SIGTERM));
    const process_result r = run.wait(std::chrono::seconds(10));
    close(writer);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(test_support::read_file(out), "previous");
    EXPECT_TRUE(partial_files().empty());
}

TEST(DolmCli, FailedOutputWriteIsAnErrorNotASuccess) {
    // /dev/full accepts the open and fails every write: the document is lost, so exit code 1.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    process_result r = dolm({"-xml", "/dev/full"}, std::string(200000, 'a') + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "impossibile scrivere l'output: /dev/full\n");
    // A usage text on a standard output that refuses it is lost the same way.
    r = run_process(
        {"/bin/sh", "-c", "exec \"$0\" -help prn >/dev/full", test_support::dolm_binary()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "impossibile scrivere l'output\n");
}

// A number that is no number, or outside what its option takes, is refused before anything is
// printed or written, with the option, the value and what it takes; "-1" is no longer read as
// 4294967295.
TEST(DolmCli, NumbersOutOfTheirRangeAreRefusedBeforeAnythingIsPrinted) {
    test_support::temp_dir dir;
    const std::string pdf = dir.file("x.pdf");
    struct row {
        std::vector<std::string> args;
        std::string error;
    };
    const row rows[] = {
        {{"-prn", "pdf:" + pdf, "-n", "-1"}, "valore non valido per -n: -1 (un numero da 1 a 999)"},
        {{"-raw", "label", "-n", "-1"}, "valore non valido per -n: -1 (un numero da 1 a 999)"},
        {{"-prn", "pdf:" + pdf, "-n", "abc"},
         "valore non valido per -n: abc (un numero da 1 a 999)"},
        {{"-prn", "pdf:" + pdf, "-len", "-5"},
         "valore non valido per -len: -5 (un numero da 0 a 999)"},
        {{"-xml", dir.file("x.xml"), "-len", "99999999999"},
         "valore non valido per -len: 99999999999 (un numero da 0 a 999)"},
        {{"-xml", dir.file("x.xml"), "-len", " 5"},
         "valore non valido per -len:  5 (un numero da 0 a 999)"},
        {{"-prn", "pdf:" + pdf, "-c", "2x2"},
         "valore non valido per -c: 2x2 (colonne e righe da 1 a 100, ordine lt, tl, rt, tr, lb, "
         "bl, rb o br)"},
        {{"-prn", "pdf:" + pdf, "-m", "100:-5"},
         "valore non valido per -m: 100:-5 (numeri da 0 a 72000)"},
        {{"-prn", "pdf:" + pdf, "-fit", "80:0x"},
         "valore non valido per -fit: 80:0x (colonne e righe da 0 a 1000, o auto)"},
        {{"-prn", "pdf:" + pdf, "-bg", "a.bmp", "0:0:-1:0"},
         "valore non valido per -bg: 0:0:-1:0 (posizione da -72000 a 72000, dimensioni da 0 a "
         "72000)"},
    };
    for (const row& r : rows) {
        process_result result = dolm(r.args, "abc\n");
        EXPECT_EQ(result.exit_code, 1) << r.error;
        EXPECT_EQ(result.err, r.error + "\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing written";
    // White space after a number is taken, as it always was.
    EXPECT_EQ(dolm({"-xml", "-len", "5 "}, "abc").exit_code, 0);
}

TEST(DolmCli, RealPrinterFilesReadCompletely) {
    const std::filesystem::path corpus = test_support::data_dir() + "/prn";
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "no corpus at " << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "README.md" || name == "SHA256SUMS") continue;
        ++files;
        process_result r = dolm({"-xml", "-f", entry.path().string()});
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out.rfind("</document>\n"), r.out.size() - 12) << name;
        // Every opened element is closed.
        auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (std::size_t at = r.out.find(what); at != std::string::npos;
                 at = r.out.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("<page "), count("</page>")) << name;
        EXPECT_EQ(count("<line "), count("</line>")) << name;
        EXPECT_EQ(count("<text "), count("</text>")) << name;
        EXPECT_GT(count("<page "), 0u) << name;
    }
    EXPECT_GT(files, 5);
}

TEST(DolmCli, OutputStartsBeforeTheInputEnds) {
    // Feed pages through a pipe and keep it open: XML must come out while the input is still open.
    int in_pipe[2], out_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    const std::string binary = test_support::dolm_binary();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        execl(binary.c_str(), binary.c_str(), "-xml", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    std::string page;
    for (int i = 0; i < 66; ++i) page += "una riga di prova del documento, abbastanza lunga\n";
    // About 40 KB: less than a pipe holds, so this write never waits for the reader; the XML of
    // it is larger than the output buffer, so some of it must come out now.
    for (int i = 0; i < 12; ++i) ASSERT_GT(write(in_pipe[1], page.data(), page.size()), 0);

    pollfd fd{out_pipe[0], POLLIN, 0};
    const int ready = poll(&fd, 1, 10000);
    char buffer[4096];
    const ssize_t got = ready > 0 ? read(out_pipe[0], buffer, sizeof buffer) : 0;
    EXPECT_GT(got, 0) << "no output while the input is open";
    close(in_pipe[1]);
    while (read(out_pipe[0], buffer, sizeof buffer) > 0) {
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DolmCli, MemoryStaysFlatWithInputSize) {
    // 4 MB and 40 MB of report (and a 40 MB document without a single line end) peak at about
    // the same resident size. The inputs are files written beforehand, so the child does not
    // inherit large pages of this process (the peak it reports counts them too).
    test_support::temp_dir dir;
    auto write_report = [&](const std::string& name, std::size_t megabytes, bool line_ends) {
        std::string line = line_ends ? "\x1b"
                                       "E000123\x1b"
                                       "F  articolo di prova\tmagazzino 03   "
                                       "\x0f"
                                       "note\x12\r\n"
                                     : std::string(4096, 'w');
        std::string s;
        s.reserve(megabytes << 20);
        while (s.size() < (megabytes << 20)) s += line;
        test_support::write_file(dir.file(name), s);
        return dir.file(name);
    };
    const std::string small_file = write_report("small.prn", 4, true);
    const std::string large_file = write_report("large.prn", 40, true);
    const std::string line_file = write_report("one_line.prn", 40, false);
    process_result small = dolm({"-xml", dir.file("small.xml"), "-f", small_file});
    process_result large = dolm({"-xml", dir.file("large.xml"), "-f", large_file});
    process_result one_line = dolm({"-xml", dir.file("line.xml"), "-f", line_file});
    ASSERT_EQ(small.exit_code, 0);
    ASSERT_EQ(large.exit_code, 0);
    ASSERT_EQ(one_line.exit_code, 0);
    EXPECT_LT(large.max_rss_kb, small.max_rss_kb + 8 * 1024) << small.max_rss_kb;
    EXPECT_LT(one_line.max_rss_kb, small.max_rss_kb + 8 * 1024) << small.max_rss_kb;
}

}  // namespace

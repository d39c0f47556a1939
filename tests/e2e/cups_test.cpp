// The back end against a real CUPS scheduler of the test's own: what arrives at the printer,
// the jobs the scheduler sees, the report, and the failures as the user meets them.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dolm/local/server_linux.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/spooler_cups.h"
#include "tests/support/pdf_check.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace dolm {
namespace {

using test_support::private_cupsd;

// googletest builds a new fixture object for each test, so `home` starts without an lpoptions file
// every time, while `cups` refers to the one scheduler the whole process shares.
class cups_test : public ::testing::Test {
  protected:
    // The scheduler outlives the test, so jobs left by the test before must go first. This runs
    // once per test, not per table row, which is why loops that count jobs call `cups.reset()`
    // again for each row.
    void SetUp() override { cups.reset(); }

    // Runs the dolm binary as a child process and returns its exit code and both output streams.
    // The environment is built in layers, each able to replace the one before: the scheduler's,
    // the fixed entries, then the caller's.
    test_support::process_result run_dolm(const std::vector<std::string>& args,
                                          const std::string& input = "",
                                          std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{test_support::dolm_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::process_options options;
        options.input = input;
        // This assigns the whole map, so it has to come before the single entries below. Placed
        // after them, it would wipe HOME and LSAN_OPTIONS.
        options.env = cups.env();
        // The user's own files (~/.cups/lpoptions) are the test's.
        options.env["HOME"] = home.path().string();
        // Under the address sanitizer, the drawing's fontconfig caches are not leaks of ours.
        options.env["LSAN_OPTIONS"] = std::string("suppressions=") + DOLM_FONTCONFIG_SUPPRESSIONS;
        // Applied last so that a row's own variables, such as LPDEST or DOLM_PAPER, win over the
        // entries set above.
        for (auto& [name, value] : env) options.env[name] = value;
        options.timeout = std::chrono::seconds(30);
        return test_support::run_process(argv, options);
    }

    // The user's lpoptions file, as `lpoptions -d` and `lpoptions -p QUEUE -o ...` write it.
    void write_user_lpoptions(const std::string& text) {
        // A new home has no .cups directory. The call accepts one that is already there, so a test
        // may write the file again for each row.
        std::filesystem::create_directories(home.path() / ".cups");
        test_support::write_file(home.file(".cups/lpoptions"), text);
    }

    private_cupsd& cups = private_cupsd::shared();
    test_support::temp_dir home;
};

// What pdfinfo says of a PDF document that passes the PDF checks.
std::string pdf_info(const std::string& bytes) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("job.pdf"), bytes);
    test_support::expect_clean_pdf(dir.file("job.pdf"));
    return test_support::run_process({"/usr/bin/pdfinfo", dir.file("job.pdf")}).out;
}

// The zeros stand when pdfinfo prints no matching line. A page count of 0 then fails the
// comparison, since the one row that expects 0 pages has no job to compare.
struct pdf_facts {
    int pages = 0;
    bool landscape = false;
    double width_pt = 0;  // of the first page
};

// Page count and orientation of the first page, as pdfinfo reads them.
pdf_facts read_pdf(const std::string& bytes) {
    pdf_facts facts;
    double width = 0, height = 0;
    std::istringstream lines(pdf_info(bytes));
    for (std::string line; std::getline(lines, line);) {
        // `rfind(prefix, 0) == 0` is true only when the line starts with the prefix. For "Pages:
        // 3", `substr(6)` leaves the blanks and the number, and `stoi` skips the blanks.
        if (line.rfind("Pages:", 0) == 0) facts.pages = std::stoi(line.substr(6));
        // A blank in the sscanf format matches any run of blanks, and the text after the second
        // number is ignored: "Page size:      595.276 x 841.89 pts (A4)" gives 595.276 and 841.89.
        if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str(), "Page size: %lf x %lf", &width, &height);
    }
    // A4 on its side is 841.89 wide and 595.276 high, so this is true. A square page, or a size
    // that was not read, counts as not landscape.
    facts.landscape = width > height;
    facts.width_pt = width;
    return facts;
}

// The result includes the NUL byte, which `std::string` carries like any other. The counter is an
// int because an 8-bit one could never reach 256 and the loop would not end.
std::string all_bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(cups_test, RawBytesArriveUnchanged) {
    struct row {
        const char* why;
        std::vector<std::string> args;
        std::string input;
        std::string expected;
    };
    // In the conversion row, "a\r\nb\nc\rd" becomes "a\r\nb\r\ncd": an existing CR LF stays as it
    // is, a lone LF gains a CR, and a lone CR is dropped. The escape row splits its literal before
    // "E" because E is a hex digit and would otherwise be read as part of \x1b.
    const row rows[] = {
        {"every byte value, twice",
         {"-raw", "dolm-raw"},
         all_bytes() + all_bytes(),
         all_bytes() + all_bytes()},
        {"CR LF, EOF mark and escapes kept",
         {"-raw", "dolm-raw"},
         "a\r\nb\x1a\x1b@\x1b"
         "E\n",
         "a\r\nb\x1a\x1b@\x1b"
         "E\n"},
        {"line ends converted", {"-raw", "dolm-raw", "-crlf"}, "a\r\nb\nc\rd", "a\r\nb\r\ncd"},
        {"several chunks", {"-raw", "dolm-raw"}, std::string(5000, 'q'), std::string(5000, 'q')},
    };
    for (const row& r : rows) {
        // Each row waits for exactly one job on the same queue, so the job of the row before must
        // not be counted.
        cups.reset();
        const auto result = run_dolm(r.args, r.input);
        ASSERT_EQ(result.exit_code, 0) << r.why << ": " << result.err;
        const auto jobs = cups.wait_for_jobs(private_cupsd::raw_queue, 1);
        // The size check is an ASSERT because `jobs[0]` below needs an element. When it fails, it
        // leaves the test and the remaining rows do not run.
        ASSERT_EQ(jobs.size(), 1u) << r.why;
        EXPECT_EQ(jobs[0].data, r.expected) << r.why;
        EXPECT_EQ(jobs[0].title, "dolm") << r.why;
    }
}

TEST_F(cups_test, RawCopiesAreJobsOfTheirOwnAndTheDefaultQueueIsUsed) {
    for (unsigned copies : {1u, 3u}) {
        cups.reset();
        // No queue follows `-raw`, so the job has to reach the raw queue as the scheduler's
        // default. Three copies must give three jobs that hold the input once each, not one job
        // with the text three times.
        const auto result = run_dolm({"-raw", "-n", std::to_string(copies)}, "copy\n");
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto jobs = cups.wait_for_jobs(private_cupsd::raw_queue, copies);
        ASSERT_EQ(jobs.size(), copies);
        for (const auto& job : jobs) EXPECT_EQ(job.data, "copy\n");
    }
}

// A number out of its range (here -1 copies, which read as 4294967295 did hundreds of jobs) is
// refused before any job starts.
TEST_F(cups_test, RefusedNumbersStartNoJob) {
    cups.reset();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-raw", "dolm-raw", "-n", "-1"},
          std::vector<std::string>{"-prn", "dolm-pdf", "-n", "-1"},
          std::vector<std::string>{"-prn", "dolm-pdf", "-len", "-5"}}) {
        // In each of these argument lists `args[2]` is the option with the bad number, so the
        // message is expected to name it, as in "valore non valido per -n: ". Only the start is
        // compared, which leaves the rest of the line free.
        const auto result = run_dolm(args, "text\n");
        EXPECT_EQ(result.exit_code, 1) << args[2];
        EXPECT_EQ(result.err.rfind("valore non valido per " + args[2] + ": ", 0), 0u) << result.err;
    }
    // `jobs` asks the scheduler for its own list, which also holds cancelled jobs, so a job that
    // was started and then withdrawn would show up here.
    EXPECT_TRUE(cups.jobs(private_cupsd::raw_queue).empty());
    EXPECT_TRUE(cups.jobs(private_cupsd::pdf_queue).empty());
}

TEST_F(cups_test, EmptyInputStillMakesAJobPerCopy) {
    std::istringstream in("");
    std::ostringstream out;
    local_client client(in, out);
    const settings defaults = test_support::test_settings();
    // The server class is called directly in this process, with string streams in place of
    // standard input and output. The empty `in` is the document.
    server_linux server(client, defaults);
    server.print_raw(private_cupsd::raw_queue, false, 2);
    // The two queries answer different questions. `jobs` gives what the scheduler accepted, here
    // one job per copy, while `wait_for_jobs` gives what reached the printer, which is nothing
    // because the jobs hold no bytes.
    const auto scheduled = cups.jobs(private_cupsd::raw_queue);
    ASSERT_EQ(scheduled.size(), 2u);
    for (const auto& job : scheduled) EXPECT_EQ(job.title, "dolm");
    EXPECT_TRUE(cups.wait_for_jobs(private_cupsd::raw_queue, 0).empty()) << "no bytes printed";
}

TEST_F(cups_test, UnknownPrinterIsReportedWithTheSpoolersText) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-raw", "no-such-queue"},
          std::vector<std::string>{"-raw", "no-such-queue", "-n", "2"},
          std::vector<std::string>{"-prn", "no-such-queue"}}) {
        const auto result = run_dolm(args, "text\n");
        EXPECT_EQ(result.exit_code, 1) << args[0];
        // The whole of standard error is compared, so the row with `-n 2` also proves that the
        // error is printed once and not once per copy.
        EXPECT_EQ(result.err,
                  "OpenPrinter failed (1030): The printer or class does not exist.: "
                  "no-such-queue\n")
            << args[0];
    }
    EXPECT_TRUE(cups.jobs(private_cupsd::raw_queue).empty());
}

// The default printer is the one lp chooses: LPDEST, PRINTER, the user's lpoptions default, then
// the scheduler's. The report names it, and raw and graphic jobs without a printer go there.
TEST_F(cups_test, DefaultPrinterIsTheOneLpChooses) {
    struct row {
        std::map<std::string, std::string> env;
        const char* lpoptions;
        std::string queue;
    };
    // Each row adds a stronger source over the weaker ones. The scheduler's own default is
    // dolm-raw, the lpoptions line beats it, and LPDEST or PRINTER beats the lpoptions line. No
    // row sets both variables, so their order between themselves is not tested.
    const row rows[] = {
        {{}, "", "dolm-raw"},
        {{}, "Default dolm-letter\n", "dolm-letter"},
        {{{"LPDEST", "dolm-pdf"}}, "Default dolm-letter\n", "dolm-pdf"},
        {{{"PRINTER", "dolm-pdf"}}, "Default dolm-letter\n", "dolm-pdf"},
    };
    for (const row& r : rows) {
        cups.reset();
        // The home directory lasts for the whole test, so the file is written for each row, the
        // first one with an empty text that names no default.
        write_user_lpoptions(r.lpoptions);
        const auto info = run_dolm({"-info"}, "", r.env);
        ASSERT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("\n\nSistema operativo: Linux "), std::string::npos);
        // The expected text runs from the default line straight into the queue list. The line
        // break after the name rules out a longer queue name that merely starts the same way, and
        // the list must come in this order.
        EXPECT_NE(info.out.find("Stampante di default: " + r.queue +
                                "\nStampanti configurate:\n  dolm-a4\n  dolm-letter\n"
                                "  dolm-lpoptions\n  dolm-pdf\n  dolm-raw\n"),
                  std::string::npos)
            << info.out;

        // The first dolm process has ended before the second starts, so the raw job is `jobs[0]`
        // and the graphic one `jobs[1]`. Both must be on the row's queue, hence the wait for two.
        const auto raw = run_dolm({"-raw"}, "raw\n", r.env);
        ASSERT_EQ(raw.exit_code, 0) << raw.err;
        const auto graphic = run_dolm({}, "graphic\n", r.env);
        ASSERT_EQ(graphic.exit_code, 0) << graphic.err;
        const auto jobs = cups.wait_for_jobs(r.queue, 2);
        ASSERT_EQ(jobs.size(), 2u) << r.queue;
        EXPECT_EQ(jobs[0].data, "raw\n");
        EXPECT_EQ(jobs[1].data.rfind("%PDF-", 0), 0u);
    }
}

// The options the user saved for a queue go with every job, as lp sends them; dolm's own
// orientation and sheet win over them.
TEST_F(cups_test, SavedOptionsGoWithEveryJobUnderDolmsOrientationAndSheet) {
    // In IPP, orientation-requested 3 is portrait and 4 is landscape. The saved value is 4 so that
    // the `-pt` row, which expects 3, can show that dolm's choice replaced it.
    write_user_lpoptions(
        "Dest dolm-a4 sides=two-sided-long-edge orientation-requested=4 media=Letter\n");
    struct row {
        const char* why;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> options;  // each among the job's options
        double width_pt;                   // of a graphic job's sheet; 0 for a raw job
    };
    // Widths are in points, 72 to the inch: Letter is 8.5 x 72 = 612, and A4 is 210 / 25.4 x 72 =
    // 595.276. The second row keeps the width of 612 although the saved orientation is landscape,
    // so the page itself stays upright and only the option is passed on.
    const row rows[] = {
        {"raw: every saved option",
         {"-raw", "dolm-a4"},
         {},
         {"sides=two-sided-long-edge", "orientation-requested=4", "media=Letter"},
         0},
        {"graphic on the saved sheet, the printer's orientation",
         {"-prn", "dolm-a4"},
         {},
         {"sides=two-sided-long-edge", "orientation-requested=4", "media=Letter"},
         612},
        {"graphic in portrait",
         {"-prn", "dolm-a4", "-pt"},
         {},
         {"sides=two-sided-long-edge", "orientation-requested=3", "media=Letter"},
         612},
        {"graphic on DOLM_PAPER's sheet",
         {"-prn", "dolm-a4"},
         {{"DOLM_PAPER", "a4"}},
         {"sides=two-sided-long-edge", "media=iso_a4_210x297mm"},
         595.276},
    };
    for (const row& r : rows) {
        cups.reset();
        const auto result = run_dolm(r.args, "text\n", r.env);
        ASSERT_EQ(result.exit_code, 0) << r.why << ": " << result.err;
        const auto jobs = cups.wait_for_jobs(private_cupsd::a4_queue, 1);
        ASSERT_EQ(jobs.size(), 1u) << r.why;
        // Blanks at both ends let every option, the first and last included, be searched for as a
        // whole word. Without them "media=Letter" would also be found inside a longer media name.
        const std::string options = " " + jobs[0].options + " ";
        for (const std::string& option : r.options) {
            EXPECT_NE(options.find(" " + option + " "), std::string::npos)
                << r.why << ": " << option << " in" << options;
        }
        // A raw job carries the plain text and not a PDF, so there is no page to measure.
        if (r.width_pt != 0) {
            EXPECT_NEAR(read_pdf(jobs[0].data).width_pt, r.width_pt, 0.01) << r.why;
        }
    }
}

// A graphic job on a queue without a driver prints, with a warning that the printer gets the
// PDF as it is.
TEST_F(cups_test, GraphicJobOnARawQueueIsWarnedAbout) {
    test_support::temp_dir dir;
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // Only the first row expects the warning. The others change one condition each: a queue with a
    // driver, a PDF file in place of a queue, and a raw job on the same driverless queue.
    const row rows[] = {
        {{"-prn", "dolm-pdf"},
         "attenzione: la coda dolm-pdf non ha un driver: la stampante riceve il PDF così com'è\n"},
        {{"-prn", "dolm-a4"}, ""},
        {{"-prn", "pdf:" + dir.file("out.pdf")}, ""},
        {{"-raw", "dolm-pdf"}, ""},
    };
    for (const row& r : rows) {
        const auto result = run_dolm(r.args, "text\n");
        EXPECT_EQ(result.exit_code, 0) << r.args[1];
        EXPECT_EQ(result.err, r.err) << r.args[1];
    }
}

TEST_F(cups_test, GraphicJobsArriveAsPdfOnePerCopy) {
    struct row {
        const char* why;
        std::vector<std::string> args;
        std::string input;
        std::size_t jobs;
        int pages;
        bool landscape;
        const char* orientation_option;  // null: none asked
    };
    // A form feed starts a new page, so "a\fb\fc" makes three. The empty document makes no job at
    // all even with two copies, unlike an empty raw print, which makes one job per copy.
    const row rows[] = {
        {"printer's orientation", {"-prn", "dolm-pdf"}, "a\fb\fc", 1, 3, false, nullptr},
        {"landscape", {"-prn", "dolm-pdf", "-ls"}, "a\fb", 1, 2, true, "orientation-requested=4"},
        {"portrait, two copies",
         {"-prn", "dolm-pdf", "-pt", "-n", "2"},
         "a",
         2,
         1,
         false,
         "orientation-requested=3"},
        {"empty document starts no job", {"-prn", "dolm-pdf", "-n", "2"}, "", 0, 0, false, nullptr},
    };
    for (const row& r : rows) {
        cups.reset();
        // A fixed sheet gives the orientation check known sides: A4 is 595.276 x 841.89 upright
        // and the reverse in landscape.
        const auto result = run_dolm(r.args, r.input, {{"DOLM_PAPER", "a4"}});
        ASSERT_EQ(result.exit_code, 0) << r.why << ": " << result.err;
        const auto jobs = cups.wait_for_jobs(private_cupsd::pdf_queue, r.jobs);
        ASSERT_EQ(jobs.size(), r.jobs) << r.why;
        // The wait above sees only what the printer received. The scheduler's list must have the
        // same length, which rules out extra jobs that were created but delivered nothing.
        EXPECT_EQ(cups.jobs(private_cupsd::pdf_queue).size(), r.jobs) << r.why;
        for (const auto& job : jobs) {
            EXPECT_EQ(job.data.rfind("%PDF-", 0), 0u) << r.why;
            const pdf_facts facts = read_pdf(job.data);
            EXPECT_EQ(facts.pages, r.pages) << r.why;
            EXPECT_EQ(facts.landscape, r.landscape) << r.why;
            const bool asked = job.options.find("orientation-requested=") != std::string::npos;
            // With neither `-ls` nor `-pt` the option must be absent altogether, so that the
            // printer's own setting decides. An option with any value would fail here.
            if (r.orientation_option == nullptr)
                EXPECT_FALSE(asked) << r.why << ": " << job.options;
            else
                EXPECT_NE(job.options.find(r.orientation_option), std::string::npos)
                    << r.why << ": " << job.options;
        }
    }
}

TEST_F(cups_test, GraphicJobInterruptedMidDocumentIsCancelledNotPrinted) {
    // The background image is missing: the page printer fails after the job has started.
    const auto result =
        run_dolm({"-prn", "dolm-a4", "-bg", "/nonexistent/dolm-background.bmp"}, "a\fb");
    EXPECT_EQ(result.exit_code, 1);
    // One line break in the whole of standard error means the user gets a single line, with no
    // second message from cancelling the job.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    const auto scheduled = cups.jobs(private_cupsd::a4_queue);
    ASSERT_EQ(scheduled.size(), 1u);
    // The job must exist and be cancelled. An empty list would mean the failure came before the
    // job started, which is not the case under test.
    EXPECT_EQ(scheduled[0].state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(cups.wait_for_jobs(private_cupsd::a4_queue, 0).empty());
}

// Hands out `size` bytes and runs `event` once `after` of them are read.
class event_buffer : public std::streambuf {
  public:
    event_buffer(std::size_t size, std::size_t after, std::function<void()> event)
        : left_(size), after_(after), event_(std::move(event)) {}

  protected:
    // The stream calls this when the last chunk is used up, so bytes counted in `given_` have
    // really been read by then. With `after` at 65536 and chunks of 4096, the event runs on the
    // 17th call, before that chunk is handed out.
    int_type underflow() override {
        // The end is tested first, so an `after` equal to or beyond `size` means the event never
        // runs.
        if (left_ == 0) return traits_type::eof();
        // The exchange empties `event_` before the old function is called, so it runs once even if
        // it throws. It runs inside the read, which holds up the reader until the event is over.
        if (given_ >= after_ && event_) std::exchange(event_, nullptr)();
        const std::size_t n = std::min(left_, chunk_.size());
        std::fill(chunk_.begin(), chunk_.end(), 'x');
        // The stream reads straight from `chunk_`, so the array has to be a member that stays in
        // place between calls. The last chunk may be shorter than the array.
        setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        left_ -= n;
        given_ += n;
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    std::array<char, 4096> chunk_{};
    std::size_t left_;
    std::size_t after_;
    std::function<void()> event_;
    std::size_t given_ = 0;
};

TEST(cups_failures, PrinterOrSchedulerGoingAwayMidJobIsAnErrorNotASuccess) {
    struct row {
        const char* why;
        std::function<void(private_cupsd&)> event;
    };
    const row rows[] = {
        {"scheduler stops", [](private_cupsd& cups) { cups.stop(); }},
        {"queue deleted", [](private_cupsd& cups) { cups.remove_queue(cups.raw_queue); }},
    };
    private_cupsd::shared();  // started first: `own` is the scheduler in use below
    for (const row& r : rows) {
        private_cupsd own;
        // The input is 4 MiB and the event comes after 64 KiB, so most of the document is still to
        // be sent when the printer goes away. The lambda holds references to `r` and `own`, and
        // both outlive the buffer.
        event_buffer buffer(4 << 20, 64 << 10, [&] { r.event(own); });
        std::istream in(&buffer);
        std::ostringstream out;
        local_client client(in, out);
        const settings defaults = test_support::test_settings();
        server_linux server(client, defaults);
        try {
            server.print_raw(private_cupsd::raw_queue, false, 1);
            ADD_FAILURE() << r.why << ": no error";
        } catch (const windows_error& e) {
            const std::string what = e.what();
            // The loss may come to light while data is written or only when the document is ended,
            // so either call may be the one that reports it.
            EXPECT_TRUE(what == "WritePrinter failed" || what == "EndDocPrinter failed")
                << r.why << ": " << e;
            EXPECT_NE(e.code(), 0u) << r.why << ": " << e << ": the cause, not a stale success";
        }
        // After the "scheduler stops" row there is nothing left to ask. After the deleted queue
        // the scheduler still runs, and the cut-off document must not have reached the printer.
        if (own.running()) {
            EXPECT_TRUE(own.wait_for_jobs(private_cupsd::raw_queue, 0).empty()) << r.why;
        }
    }
    // Back to the shared scheduler for the other tests of this process.
    private_cupsd::shared().use();
}

TEST(cups_failures, StoppedSchedulerGivesOneLineAndExitCode1) {
    auto& shared = private_cupsd::shared();
    std::string server;
    {
        // This scheduler lives only long enough to give its address. It is destroyed at the
        // closing brace, so `server` then names a place where nothing answers.
        private_cupsd own;
        server = own.server();
    }
    shared.use();
    struct row {
        std::vector<std::string> args;
        int exit_code;
        std::string output;  // standard output, whole
        std::string error;   // standard error, whole
    };
    const std::string refused =
        "OpenPrinter failed (1282): Unable to connect to the CUPS scheduler at " + server + "\n";
    const row rows[] = {
        {{"-raw", "dolm-raw"}, 1, "", refused},
        {{"-raw", "dolm-raw", "-n", "3"}, 1, "", refused},
        {{"-prn", "dolm-pdf"}, 1, "", refused},
        // A scheduler that cannot be reached is not a machine without printers.
        {{"-info"},
         1,
         "",
         "EnumPrinters failed (1282): Unable to connect to the CUPS scheduler at " + server + "\n"},
    };
    for (const row& r : rows) {
        test_support::process_options options;
        options.input = "text\n";
        options.env = shared.env();
        // Everything else stays as in a working setup, so the unreachable address is the only
        // cause of the failures. libcups takes the scheduler's address from CUPS_SERVER.
        options.env["CUPS_SERVER"] = server;
        std::vector<std::string> argv{test_support::dolm_binary()};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const auto result = test_support::run_process(argv, options);
        EXPECT_EQ(result.exit_code, r.exit_code) << r.args[0];
        EXPECT_EQ(result.out, r.output) << r.args[0];
        EXPECT_EQ(result.err, r.error);
    }
}

TEST(cups_failures, SchedulerWithoutQueuesReportsNoPrinters) {
    auto& shared = private_cupsd::shared();
    {
        private_cupsd empty;
        // A new private scheduler comes with the standard test queues, so they are removed one by
        // one to get a running scheduler that has none.
        for (const std::string& queue : private_cupsd::queues()) empty.remove_queue(queue);
        test_support::process_options options;
        options.env = empty.env();
        const auto result =
            test_support::run_process({test_support::dolm_binary(), "-info"}, options);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Having no printers is a normal answer, with exit code 0 and nothing on standard error,
        // unlike a scheduler that cannot be reached. The report ends with this line and must not
        // name a default.
        EXPECT_TRUE(result.out.ends_with("\nNessuna stampante configurata\n")) << result.out;
        EXPECT_EQ(result.out.find("Stampante di default"), std::string::npos) << result.out;
    }
    shared.use();
}

// Printers but no default anywhere: a print without a printer says so, before any job. A
// variable that names a queue the scheduler does not have is the user's choice, and fails as
// that queue.
TEST(cups_failures, NoDefaultPrinterAnywhereIsAClearError) {
    auto& shared = private_cupsd::shared();
    {
        private_cupsd own;
        own.remove_queue(private_cupsd::raw_queue);  // the scheduler's default
        // This home has no lpoptions file, so no user default can stand in for the scheduler's
        // missing one.
        const test_support::temp_dir home;
        struct row {
            std::vector<std::string> args;
            std::map<std::string, std::string> env;
            std::string error;
        };
        const std::string none =
            "nessuna stampante di default: indicare la stampante (dolm -info elenca quelle "
            "configurate)\n";
        // The `-f` row has no default printer either, yet the message is about the file, so the
        // input must be opened before a printer is looked for. In the last row LPDEST does name a
        // printer, and the error is the one for an unknown queue.
        const row rows[] = {
            {{"-raw"}, {}, none},
            {{}, {}, none},
            {{"-f", "/nonexistent/report.prn"},
             {},
             "impossibile aprire file di input: /nonexistent/report.prn\n"},
            {{"-raw"},
             {{"LPDEST", "gone"}},
             "OpenPrinter failed (1030): The printer or class does not exist.: gone\n"},
        };
        for (const row& r : rows) {
            test_support::process_options options;
            options.input = "text\n";
            options.env = own.env();
            options.env["HOME"] = home.path().string();
            for (const auto& [name, value] : r.env) options.env[name] = value;
            std::vector<std::string> argv{test_support::dolm_binary()};
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            const auto result = test_support::run_process(argv, options);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, r.error);
        }
        for (const std::string& queue : private_cupsd::queues()) {
            // The raw queue was removed above, so only the remaining ones are asked. They must be
            // empty, which shows that dolm did not pick some other printer by itself.
            if (queue != private_cupsd::raw_queue) {
                EXPECT_TRUE(own.jobs(queue).empty()) << queue;
            }
        }
    }
    // The private scheduler is gone once the block ends, so this process is pointed back at the
    // shared one for later tests.
    shared.use();
}

}  // namespace
}  // namespace dolm

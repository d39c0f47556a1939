// The Linux back end over an in-memory spooler that records every call: report texts, printer
// choice, raw chunking and line-end conversion, one job per copy.
#include "dolm/local/server_linux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dolm/base/version.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/system_info.h"
#include "tests/local/recording_spooler.h"
#include "tests/support/test_settings.h"

namespace dolm {
namespace {

// Runs server_linux against a recording_spooler and two string streams, so the tests need no real
// printer. run_info returns the text the server wrote to out, while run_raw loads the input and
// prints it, leaving the result in the lists of opened printers and jobs. Those lists grow over
// the whole life of the fixture, so tests that loop over rows clear them before each run. The
// fixture's members are initialised in the order they are declared: the streams come before the
// client that is built from them, and the server comes last.
class server_linux_test : public ::testing::Test {
  protected:
    std::string run_info() {
        server.info();
        return out.str();
    }
    void run_raw(const std::string& input, const std::string& printer, bool crlf, unsigned copies) {
        // str() replaces the whole buffer and starts reading again at its first byte, so one test
        // can print several inputs in turn; it leaves the stream's state flags as they were.
        in.str(input);
        server.print_raw(printer, crlf, copies);
    }

    recording_spooler jobs;
    std::istringstream in;
    std::ostringstream out;
    local_client client{in, out};
    settings defaults = test_support::test_settings();
    server_linux server{client, jobs, defaults};
};

TEST_F(server_linux_test, InfoReportsVersionSystemDefaultAndPrinters) {
    jobs.names = {"alpha", "beta"};
    jobs.default_name = "beta";
    EXPECT_EQ(run_info(), std::string("dolm 1.2 (Built ") + build_stamp() +
                              ")\n\nSistema operativo: Linux " + kernel_release() +
                              "\nStampante di default: beta\nStampanti configurate:\n  alpha\n"
                              "  beta\n");
}

TEST_F(server_linux_test, InfoWithoutPrintersHasNoDefaultLine) {
    // The whole report is compared, so a stray default line or an empty list heading would fail;
    // the build stamp and the kernel release are asked for at run time because they differ between
    // machines.
    EXPECT_EQ(run_info(), std::string("dolm 1.2 (Built ") + build_stamp() +
                              ")\n\nSistema operativo: Linux " + kernel_release() +
                              "\nNessuna stampante configurata\n");
}

TEST_F(server_linux_test, RawChunksHoldAtMost1023BytesWithoutConversion) {
    jobs.names = {"p"};
    run_raw(std::string(3000, 'x'), "p", false, 1);
    ASSERT_EQ(jobs.jobs.size(), 1u);
    std::vector<std::size_t> sizes;
    for (const std::string& w : jobs.jobs[0].writes) sizes.push_back(w.size());
    // 3000 bytes split into two chunks of 1023, 2046 in all, and a last one with the remaining
    // 954.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1023, 1023, 954}));
    EXPECT_EQ(jobs.jobs[0].title, "dolm");
    EXPECT_EQ(jobs.jobs[0].format, job_format::raw);
    EXPECT_TRUE(jobs.jobs[0].ended);
}

TEST_F(server_linux_test, RawConversionTurnsEveryLineEndIntoCrLf) {
    struct row {
        const char* why;
        std::string input;
        std::string expected;
    };
    // The expected texts follow from two rules: each CR is dropped and each LF becomes CR LF. So
    // "a\r\nb\n" does not get a second CR, and "a\n\rb" loses the CR that follows its LF.
    const row rows[] = {
        {"LF and CR LF", "a\r\nb\n", "a\r\nb\r\n"},
        {"lone CR vanishes", "a\rb", "ab"},
        {"LF CR pair", "a\n\rb", "a\r\nb"},
        {"other control bytes pass", std::string("\x1a\x1b\x0c\0z", 5),
         std::string("\x1a\x1b\x0c\0z", 5)},
        {"only line ends", "\n\n", "\r\n\r\n"},
    };
    jobs.names = {"p"};
    for (const row& r : rows) {
        jobs.jobs.clear();
        run_raw(r.input, "p", true, 1);
        ASSERT_EQ(jobs.jobs.size(), 1u) << r.why;
        std::string sent;
        for (const std::string& w : jobs.jobs[0].writes) sent += w;
        EXPECT_EQ(sent, r.expected) << r.why;
    }
}

TEST_F(server_linux_test, RawLfAtTheLastFreePlaceFillsTheChunkTo1024) {
    jobs.names = {"p"};
    // The 1022 bytes leave one place below the bound of 1023; the LF takes it and grows to two
    // bytes, so the chunk ends at 1024 and "yz" starts the next one.
    run_raw(std::string(1022, 'x') + "\nyz", "p", true, 1);
    ASSERT_EQ(jobs.jobs.size(), 1u);
    ASSERT_EQ(jobs.jobs[0].writes.size(), 2u);
    EXPECT_EQ(jobs.jobs[0].writes[0], std::string(1022, 'x') + "\r\n");
    EXPECT_EQ(jobs.jobs[0].writes[1], "yz");
}

TEST_F(server_linux_test, RawMakesOneJobPerCopyEvenForEmptyInput) {
    struct row {
        std::string input;
        unsigned copies;
    };
    jobs.names = {"p"};
    // Two copies of nothing still give two ended jobs without bytes, and zero copies give no job
    // although the printer is opened.
    for (const row& r : {row{"", 2}, row{"abc", 3}, row{"abc", 0}}) {
        jobs.jobs.clear();
        jobs.opened.clear();
        run_raw(r.input, "p", false, r.copies);
        EXPECT_EQ(jobs.opened, std::vector<std::string>{"p"}) << "the printer is opened once";
        ASSERT_EQ(jobs.jobs.size(), r.copies);
        for (const recorded_job& job : jobs.jobs) {
            std::string sent;
            for (const std::string& w : job.writes) sent += w;
            EXPECT_EQ(sent, r.input);
            EXPECT_TRUE(job.ended);
        }
    }
}

std::size_t open_descriptors() {
    // Listing the folder itself takes a descriptor, which is counted on both calls and so cancels
    // out when two counts are compared.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
}

TEST_F(server_linux_test, FailedCopyEndsThePrintingAndReleasesTheTemporaryFile) {
    jobs.names = {"p"};
    // The recorder refuses a start when the jobs so far plus one equal this number, so the first
    // copy is recorded and the second throws before it is added.
    jobs.fail_job = 2;
    const std::size_t before = open_descriptors();
    EXPECT_THROW(run_raw("abc", "p", false, 3), windows_error);
    EXPECT_EQ(open_descriptors(), before);
    ASSERT_EQ(jobs.jobs.size(), 1u) << "the copies after the failure are not printed";
    EXPECT_TRUE(jobs.jobs[0].ended) << "the copy before the failure stays printed";
}

// No printer named: the default; with no default either, an error that says so and opens nothing.
TEST_F(server_linux_test, EmptyPrinterNameMeansTheDefault) {
    jobs.names = {"p", "q"};
    jobs.default_name = "q";
    run_raw("x", "", false, 1);
    jobs.default_name = "";
    EXPECT_THROW(run_raw("x", "", false, 1), std::runtime_error);
    // The second call throws before it reaches open, so the list still holds the "q" of the first
    // call alone.
    EXPECT_EQ(jobs.opened, (std::vector<std::string>{"q"}));
}

TEST_F(server_linux_test, UnknownPrinterFailsBeforeAnyJobEvenWithoutCopies) {
    jobs.names = {"p"};
    // Zero copies must fail too, which shows that the printer is opened before the copies are
    // counted out.
    for (unsigned copies : {0u, 1u}) {
        try {
            run_raw("x", "nope", false, copies);
            ADD_FAILURE() << "no error for copies " << copies;
        } catch (const windows_error& e) {
            EXPECT_STREQ(e.what(), "OpenPrinter failed");
            EXPECT_EQ(e.code(), 1030u);
        }
    }
    EXPECT_TRUE(jobs.jobs.empty());
}

}  // namespace
}  // namespace dolm

// The built dolm client against serve_connection with the real local back end, on a private
// CUPS scheduler: remote commands give exactly what the same commands give locally.
#include <string>

#include <gtest/gtest.h>

#include "tests/remote/serving_side.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

using namespace std::string_literals;

struct remote_cups_test : ::testing::Test {
    remote_cups_test() : cups(test_support::private_cupsd::shared()) { cups.reset(); }
    // code_page: the client's DOLM_CODEPAGE (empty: unset).
    test_support::process_result dolm(std::vector<std::string> args, std::string input = {},
                                      const std::string& code_page = {}) {
        args.insert(args.begin(), test_support::dolm_binary());
        test_support::process_options options;
        options.env = cups.env();
        options.env["DOLM_CODEPAGE"] = code_page;
        options.input = std::move(input);
        return test_support::run_process(args, options);
    }
    test_support::private_cupsd& cups;
    // The serving side's settings: a test changes them before its first command.
    dolm::settings serving = test_support::test_settings();
    dolm::factory_linux objects{serving};
    remote_test::serving_side side{&objects};  // the system's factory: CUPS back end
    std::string endpoint = "127.0.0.1:" + side.port();
};

TEST_F(remote_cups_test, RawReachesTheQueueUnchanged) {
    test_support::temp_dir d;
    const std::string document = "riga 1\r\nriga 2\n\x1a\0\xff"s + std::string(1000, 'r');
    test_support::write_file(d.file("doc.prn"), document);
    const auto run = dolm(
        {"-raw", test_support::private_cupsd::raw_queue, "-h", endpoint, "-f", d.file("doc.prn")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::raw_queue, 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, document);
    EXPECT_EQ(side.errors(1), std::vector<std::string>{""});
}

TEST_F(remote_cups_test, InfoGivesTheLocalReport) {
    const auto local = dolm({"-info"});
    ASSERT_EQ(local.exit_code, 0) << local.err;
    const auto remote = dolm({"-info", "-h", endpoint});
    ASSERT_EQ(remote.exit_code, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out);
    EXPECT_NE(remote.out.find(test_support::private_cupsd::raw_queue), std::string::npos);
}

// The printer that does not exist: the client shows the error the server logs, also while it
// is still sending the document.
TEST_F(remote_cups_test, PrinterErrorReachesTheClient) {
    const auto run = dolm({"-raw", "no-such-queue", "-h", endpoint}, std::string(100000, 't'));
    EXPECT_EQ(run.exit_code, 1);
    const auto errors = side.errors(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "OpenPrinter failed");
    // The whole rendering, as the server's log line has it.
    EXPECT_EQ(run.err,
              "OpenPrinter failed (1030): The printer or class does not exist.: no-such-queue\n");
}

// A print server's bounds on what a remote command may use and cost: each refused command
// ends with its reason on the serving side and prints nothing.
TEST_F(remote_cups_test, BoundsHideQueuesAndRefuseCostlyCommands) {
    const std::string raw_queue = test_support::private_cupsd::raw_queue;
    const std::string pdf_queue = test_support::private_cupsd::pdf_queue;
    side.set_bounds({{raw_queue}, 3, 1000, 500});
    const auto info = dolm({"-info", "-h", endpoint});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("  " + raw_queue + "\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find(pdf_queue), std::string::npos) << "a queue outside the list is shown";

    struct row {
        std::vector<std::string> args;
        std::string document;
        std::string error;
    };
    const row rows[] = {
        {{"-raw", pdf_queue}, "x", "coda di stampa non ammessa: " + pdf_queue},
        {{"-raw", raw_queue, "-n", "4"}, "x", "troppe copie: 4 (al massimo 3)"},
        {{"-raw", raw_queue}, std::string(2000, 'd'), "documento troppo grande: oltre 1000 byte"},
        {{"-raw", raw_queue, "-n", "2"},
         std::string(600, 'd'),
         "documento troppo grande per le copie: oltre 500 byte"},
        {{"-prn", pdf_queue}, "x", "coda di stampa non ammessa: " + pdf_queue},
    };
    std::size_t ended = 1;  // the info
    for (const row& r : rows) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-h", endpoint});
        const auto run = dolm(args, r.document);
        EXPECT_EQ(run.exit_code, 1) << r.error << run.err;
        const auto errors = side.errors(++ended);
        ASSERT_EQ(errors.size(), ended);
        EXPECT_EQ(errors.back(), r.error);
    }
    EXPECT_TRUE(cups.jobs(pdf_queue).empty());
    // Within the bounds, the same command prints; the refused ones delivered nothing (a job
    // started before the document passed its limit was cancelled).
    const auto fine = dolm({"-raw", raw_queue, "-n", "3", "-h", endpoint}, "ok\n");
    EXPECT_EQ(fine.exit_code, 0) << fine.err;
    const auto delivered = cups.wait_for_jobs(raw_queue, 3);
    ASSERT_EQ(delivered.size(), 3u);
    for (const auto& job : delivered) EXPECT_EQ(job.data, "ok\n");
}

// Jobs are drawn in the code page the client names for its document (its DOLM_CODEPAGE) when it
// names one, else in the code page of the side that renders them. 0x9B is "¢" in 437, "ø" in
// 850 and "›" in 1252.
TEST_F(remote_cups_test, TheClientsCodePageAppliesWhereItNamesOne) {
    test_support::temp_dir d;
    test_support::write_file(d.file("doc.prn"), "\xC9\xCD\xBB \x9B\n");
    std::size_t jobs_so_far = 0;
    const auto text_of_next_job = [&] {
        const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::pdf_queue, ++jobs_so_far);
        EXPECT_EQ(jobs.size(), jobs_so_far);
        if (jobs.size() != jobs_so_far) return std::string();
        test_support::write_file(d.file("job.pdf"), jobs.back().data);
        return test_support::run_process({"/usr/bin/pdftotext", d.file("job.pdf"), "-"}).out;
    };
    struct row {
        const char* client_page;  // empty: none named
        bool remote;
        const char* text;
    };
    const row rows[] = {
        {"", true, "╔═╗ ¢\n\n\f"},      // the server's own page (437, this process)
        {"850", true, "╔═╗ ø\n\n\f"},   // the client's page
        {"1252", true, "ÉÍ» ›\n\n\f"},  // named explicitly, even the default
        {"850", false, "╔═╗ ø\n\n\f"},  // a local job, in the page of this command
    };
    serving.code_page = "437";  // this process serves
    for (const row& r : rows) {
        std::vector<std::string> args{"-prn", test_support::private_cupsd::pdf_queue, "-f",
                                      d.file("doc.prn")};
        if (r.remote) args.insert(args.end(), {"-h", endpoint});
        const auto run = dolm(args, "", r.client_page);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(text_of_next_job(), r.text) << r.client_page << (r.remote ? " remote" : "");
    }
}

// A print server set to UTF-8 renders a UTF-8 document of its client: frames, accents, Greek,
// Cyrillic and CJK in their cells, the text as the document has it.
TEST_F(remote_cups_test, Utf8DocumentThroughThePrintServer) {
    test_support::temp_dir d;
    const std::string text =
        "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 caff\xC3\xA8 \xCE\xA9 \xD0\x96 "
        "\xE4\xB8\xAD\xE6\x96\x87";
    test_support::write_file(d.file("doc.prn"), text + "\n");
    // This process serves, in UTF-8.
    serving.code_page = "65001";
    const auto remote = dolm(
        {"-prn", test_support::private_cupsd::pdf_queue, "-h", endpoint, "-f", d.file("doc.prn")});
    ASSERT_EQ(remote.exit_code, 0) << remote.err;
    const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::pdf_queue, 1);
    ASSERT_EQ(jobs.size(), 1u);
    test_support::write_file(d.file("job.pdf"), jobs[0].data);
    EXPECT_EQ(test_support::run_process({"/usr/bin/pdftotext", d.file("job.pdf"), "-"}).out,
              text + "\n\n\f");
    EXPECT_EQ(side.errors(1), std::vector<std::string>{""});
}

}  // namespace

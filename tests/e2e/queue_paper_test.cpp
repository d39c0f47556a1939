// The sheet that reaches each queue of the private scheduler, as pdfinfo reads the job: the
// queue's own default (its driver's, or the media of the lpoptions file), the system's paper for
// a queue without a driver, DOLM_PAPER above all; printed by dolm on this machine and through a
// print server (dolm -console on loopback, dolm -h).
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::private_cupsd;
using namespace std::chrono_literals;

struct sheet {
    const char* name;
    double width;  // points, portrait
    double height;
};
const sheet a4{"A4", 595.28, 841.89};
const sheet a5{"A5", 419.53, 595.28};
const sheet letter{"Letter", 612, 792};
const sheet legal{"Legal", 612, 1008};

struct page_size {
    double width = 0;
    double height = 0;
};

page_size first_page_size(const std::string& pdf) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("job.pdf"), pdf);
    const auto info = test_support::run_process({"/usr/bin/pdfinfo", dir.file("job.pdf")});
    page_size size;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str(), "Page size: %lf x %lf", &size.width, &size.height);
    }
    return size;
}

struct paper_row {
    const char* queue;
    std::map<std::string, std::string> env;  // of the program that prints
    sheet expected;
};

class queue_paper : public ::testing::Test {
  protected:
    void SetUp() override { cups.reset(); }

    // Prints one page on `queue` in portrait and in landscape and checks the sheet of each job.
    void expect_sheets(const std::vector<std::string>& command, const std::string& queue,
                       const std::map<std::string, std::string>& env, const sheet& expected,
                       const std::string& why) {
        for (const char* orientation : {"-pt", "-ls"}) {
            cups.reset();
            // The paper settings of the test's own environment do not reach the program.
            std::vector<std::string> argv{"/usr/bin/env", "-u", "PAPERSIZE", "-u",
                                          "PAPERCONF",    "-u", "DOLM_PAPER"};
            for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
            for (const std::string& arg : {test_support::dolm_binary(), std::string("-prn"), queue,
                                           std::string(orientation)})
                argv.push_back(arg);
            argv.insert(argv.end(), command.begin(), command.end());
            test_support::process_options options;
            options.env = cups.env();
            options.input = "Pagina\n";
            const auto run = test_support::run_process(argv, options);
            ASSERT_EQ(run.exit_code, 0) << why << ' ' << orientation << ": " << run.err;
            const auto jobs = cups.wait_for_jobs(queue, 1);
            ASSERT_EQ(jobs.size(), 1u) << why << ' ' << orientation;
            const page_size size = first_page_size(jobs[0].data);
            const bool landscape = std::string(orientation) == "-ls";
            EXPECT_NEAR(size.width, landscape ? expected.height : expected.width, 0.5)
                << why << ' ' << orientation << ": expected " << expected.name;
            EXPECT_NEAR(size.height, landscape ? expected.width : expected.height, 0.5)
                << why << ' ' << orientation << ": expected " << expected.name;
        }
    }

    private_cupsd& cups = private_cupsd::shared();
};

TEST_F(queue_paper, EachQueueGetsItsOwnPaperLocally) {
    test_support::temp_dir dir;
    test_support::write_file(dir.file("papersize"), "# the system's paper\nletter\n");
    const std::string none = dir.file("no-papersize");
    const paper_row rows[] = {
        // The queue's paper wins over the system's (A5 here).
        {private_cupsd::a4_queue, {{"PAPERSIZE", "a5"}}, a4},
        {private_cupsd::letter_queue, {{"PAPERSIZE", "a5"}}, letter},
        {private_cupsd::lpoptions_queue, {{"PAPERSIZE", "a5"}}, legal},
        // A queue without a driver: the system's paper, from PAPERSIZE or the papersize file.
        {private_cupsd::pdf_queue, {{"PAPERSIZE", "a5"}}, a5},
        {private_cupsd::pdf_queue, {{"PAPERCONF", dir.file("papersize")}}, letter},
        // No paper anywhere: A4.
        {private_cupsd::pdf_queue, {{"PAPERCONF", none}}, a4},
        // DOLM_PAPER above everything, by short or PWG name.
        {private_cupsd::a4_queue, {{"DOLM_PAPER", "letter"}}, letter},
        {private_cupsd::lpoptions_queue, {{"DOLM_PAPER", "iso_a5_148x210mm"}}, a5},
        {private_cupsd::pdf_queue, {{"DOLM_PAPER", "Legal"}, {"PAPERSIZE", "a5"}}, legal},
    };
    for (const paper_row& r : rows) {
        std::string why = r.queue;
        for (const auto& [name, value] : r.env) why += " " + name + "=" + value;
        expect_sheets({}, r.queue, r.env, r.expected, why);
    }
}

TEST_F(queue_paper, EachQueueGetsItsOwnPaperThroughAPrintServer) {
    // The server's system paper is A5 and the client's Letter: the server's choice counts.
    test_support::temp_dir server_dir;
    const std::string port = test_support::free_port();
    test_support::process_options server_options;
    server_options.env = cups.env();
    server_options.env["DOLM_SERVICE_DIR"] = server_dir.path().string();
    server_options.env["PAPERSIZE"] = "a5";
    test_support::background_process server(
        {test_support::dolm_binary(), "-console", "127.0.0.1:" + port}, server_options);
    for (int i = 0; i < 400 && server.output_so_far().find("Servizio avviato") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_NE(server.output_so_far().find("Servizio avviato"), std::string::npos)
        << server.output_so_far();

    const paper_row rows[] = {
        {private_cupsd::a4_queue, {}, a4},
        {private_cupsd::letter_queue, {}, letter},
        {private_cupsd::lpoptions_queue, {}, legal},
        {private_cupsd::pdf_queue, {}, a5},
    };
    for (const paper_row& r : rows) {
        expect_sheets({"-h", "127.0.0.1:" + port}, r.queue, {{"PAPERSIZE", "letter"}}, r.expected,
                      std::string(r.queue) + " through the server");
    }
}

TEST_F(queue_paper, UnknownDolmPaperIsRefusedBeforeAnyJob) {
    test_support::process_options options;
    options.env = cups.env();
    options.env["DOLM_PAPER"] = "a44";
    options.input = "Pagina\n";
    for (const char* printer : {private_cupsd::a4_queue, "pdf:-"}) {
        const auto run =
            test_support::run_process({test_support::dolm_binary(), "-prn", printer}, options);
        EXPECT_EQ(run.exit_code, 1) << printer;
        EXPECT_EQ(run.out, "") << printer;
        EXPECT_EQ(run.err, "DOLM_PAPER: formato di carta sconosciuto: a44\n") << printer;
    }
    EXPECT_TRUE(cups.jobs(private_cupsd::a4_queue).empty());
}

}  // namespace

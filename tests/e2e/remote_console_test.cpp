// The whole chain of a remote graphic print between two built programs: dolm -h as the client,
// dolm -console as the print server printing to a PDF queue of a private CUPS, a background image
// fetched into the server's bitmap cache once and drawn on every page from the cached copy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dolm/base/sha256.h"
#include "dolm/platform/socket_handle.h"
#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::accepts_connections;
using test_support::free_port;

// A console server on a free loopback port, using the private CUPS, its files in `folder`.
struct console_server {
    explicit console_server(const test_support::temp_dir& folder)
        : port(free_port()),
          process({test_support::dolm_binary(), "-console", "127.0.0.1:" + port}, options(folder)) {
        for (int i = 0; i < 200 && !accepts_connections(port); ++i)
            std::this_thread::sleep_for(25ms);
    }
    static test_support::process_options options(const test_support::temp_dir& folder) {
        test_support::process_options o;
        o.env = test_support::private_cupsd::shared().env();
        o.env["DOLM_SERVICE_DIR"] = folder.path().string();
        return o;
    }
    std::string endpoint() const { return "127.0.0.1:" + port; }
    std::string port;
    test_support::background_process process;
};

TEST(RemoteConsole, BackgroundIsFetchedOnceAndDrawnOnEveryPage) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir server_dir, client_dir;
    console_server server(server_dir);
    ASSERT_TRUE(accepts_connections(server.port)) << server.process.output_so_far();

    const std::string examples = DOLM_EXAMPLES_DIR "/";
    fs::copy_file(examples + "letterhead.bmp", client_dir.file("letterhead.bmp"));
    std::string document;
    for (int page = 1; page <= 3; ++page) document += "Pagina " + std::to_string(page) + "\f";
    test_support::write_file(client_dir.file("doc.prn"), document);

    test_support::process_options client_options;
    client_options.working_dir = client_dir.path().string();
    for (std::size_t print = 1; print <= 2; ++print) {
        const auto run = test_support::run_process(
            {test_support::dolm_binary(), "-h", server.endpoint(), "-prn",
             test_support::private_cupsd::pdf_queue, "-f", "doc.prn", "-bg", "letterhead.bmp"},
            client_options);
        ASSERT_EQ(run.exit_code, 0) << run.err << server.process.output_so_far();
        const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::pdf_queue, print);
        ASSERT_EQ(jobs.size(), print);
        const std::string pdf = server_dir.file("job.pdf");
        test_support::write_file(pdf, jobs.back().data);
        EXPECT_TRUE(jobs.back().data.starts_with("%PDF")) << print;
        // One image drawn per page, from the cached copy.
        const auto images = test_support::run_process({"/usr/bin/pdfimages", "-list", pdf});
        int image_rows = 0;  // rows whose third column (type) is "image"
        std::istringstream rows(images.out);
        for (std::string line; std::getline(rows, line);) {
            std::istringstream columns(line);
            std::string page, num, type;
            if (columns >> page >> num >> type && type == "image") ++image_rows;
        }
        EXPECT_EQ(image_rows, 3) << images.out;
    }
    const fs::path cache = server_dir.path() / ("dolm-127.0.0.1-" + server.port + ".cache");
    // One entry (its image and its key file): fetched once for two prints of three pages.
    std::vector<fs::path> images;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(cache)) {
        ++files;
        if (entry.path().extension() != ".key") images.push_back(entry.path());
    }
    EXPECT_EQ(files, 2);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(test_support::read_file(images[0].string()) ==
                test_support::read_file(client_dir.file("letterhead.bmp")))
        << "the cached image differs from the client's";
    // Named by its content (this client speaks the negotiated mode): an entry for everyone.
    dolm::sha256 digest;
    const std::string bytes = test_support::read_file(client_dir.file("letterhead.bmp"));
    digest.update(bytes.data(), bytes.size());
    EXPECT_NE(
        test_support::read_file(images[0].string() + ".key").find("\n*\n" + digest.finish_hex()),
        std::string::npos)
        << "the entry is not named by its content";
}

TEST(RemoteConsole, PdfFileTargetsAreRefusedFromTheNetwork) {
    // "pdf:FILE" would let the sender choose a path the server writes with its own rights.
    test_support::temp_dir server_dir, client_dir;
    console_server server(server_dir);
    ASSERT_TRUE(accepts_connections(server.port)) << server.process.output_so_far();
    test_support::process_options client_options;
    client_options.input = "Pagina 1\n";
    const auto run =
        test_support::run_process({test_support::dolm_binary(), "-h", server.endpoint(), "-prn",
                                   "pdf:" + server_dir.file("chosen.pdf")},
                                  client_options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "stampa su file non ammessa da remoto\n");
    EXPECT_FALSE(fs::exists(server_dir.file("chosen.pdf")));
    std::string log;
    for (int i = 0; i < 100 && log.find("non ammessa") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        log = server.process.output_so_far();
    }
    EXPECT_NE(log.find("stampa su file non ammessa da remoto"), std::string::npos) << log;
}

// -fit auto through a print server: the client measures the document (a file, or standard input
// it stores first) and sends plain numbers, so the job is the one the same numbers give locally.
// Cut text on the server is noted in its log (the protocol has no message to carry a warning).
TEST(RemoteConsole, FitAutoIsMeasuredByTheClientAndCutTextIsLogged) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir server_dir;
    console_server server(server_dir);
    ASSERT_TRUE(accepts_connections(server.port)) << server.process.output_so_far();
    const std::string report = DOLM_EXAMPLES_DIR "/report.prn";
    const std::string queue = test_support::private_cupsd::a4_queue;
    test_support::process_options options;
    options.env = cups.env();
    const auto dolm = [&](std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), test_support::dolm_binary());
        options.input = input;
        return test_support::run_process(args, options);
    };

    const auto local = dolm({"-prn", queue, "-fit", "93:49", "-f", report});
    ASSERT_EQ(local.exit_code, 0) << local.err;
    const auto from_file =
        dolm({"-h", server.endpoint(), "-prn", queue, "-fit", "auto", "-f", report});
    EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
    const auto from_input = dolm({"-h", server.endpoint(), "-prn", queue, "-fit", "auto"},
                                 test_support::read_file(report));
    EXPECT_EQ(from_input.exit_code, 0) << from_input.err;
    const auto jobs = cups.wait_for_jobs(queue, 3);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(jobs[1].data == jobs[0].data) << "from a file, as -fit 93:49";
    EXPECT_TRUE(jobs[2].data == jobs[0].data) << "from standard input, as -fit 93:49";

    const auto cut = dolm({"-h", server.endpoint(), "-prn", queue, "-f", report});
    EXPECT_EQ(cut.exit_code, 0) << cut.err;
    const std::string warning =
        "attenzione: testo fuori dalla cella: la riga più larga ha 93 colonne (a 10 CPI)";
    std::string log;
    for (int i = 0; i < 100 && log.find(warning) == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        log = server.process.output_so_far();
    }
    EXPECT_NE(log.find(warning), std::string::npos) << log;
}

// PNG and JPEG backgrounds go through a print server as BMPs do: fetched from the client, kept
// only when they decode, drawn on the page. A damaged one ends the command.
TEST(RemoteConsole, PngAndJpegBackgroundsAreFetchedAndDrawn) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir server_dir;
    console_server server(server_dir);
    ASSERT_TRUE(accepts_connections(server.port)) << server.process.output_so_far();
    const std::string images = test_support::data_dir() + "/images/";
    test_support::process_options options;
    options.env = cups.env();
    options.input = "Pagina 1\n";
    std::size_t printed = 0;
    for (const char* image : {"good/rgb-150dpi.png", "good/rgb-150dpi.jpg", "bad/bad-crc.png"}) {
        SCOPED_TRACE(image);
        const auto run = test_support::run_process(
            {test_support::dolm_binary(), "-h", server.endpoint(), "-prn",
             test_support::private_cupsd::a4_queue, "-bg", images + image},
            options);
        if (std::string(image).starts_with("bad/")) {
            EXPECT_EQ(run.exit_code, 1);
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << run.err << server.process.output_so_far();
        const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::a4_queue, ++printed);
        ASSERT_EQ(jobs.size(), printed);
        const std::string pdf = server_dir.file("job.pdf");
        test_support::write_file(pdf, jobs.back().data);
        const auto list = test_support::run_process({"/usr/bin/pdfimages", "-list", pdf});
        EXPECT_NE(list.out.find("image     150    60  rgb"), std::string::npos) << list.out;
    }
}

}  // namespace

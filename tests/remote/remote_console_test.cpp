// The whole chain of a remote graphic print between two built programs: dolm -h as the client,
// dolm -console as the print server rendering into a PDF file, a background image fetched into
// the server's bitmap cache once and drawn on every page from the cached copy.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dolm/remote/socket_handle.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string free_port() {
    dolm::socket_handle probe;
    probe.listen_on(dolm::resolve_host("127.0.0.1"), 0);
    return std::to_string(probe.local_port());
}

bool accepts_connections(const std::string& port) {
    try {
        dolm::socket_handle probe;
        probe.connect("127.0.0.1", port);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int count_lines(const fs::path& file) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

TEST(RemoteConsole, BackgroundIsFetchedOnceAndDrawnOnEveryPage) {
    test_support::temp_dir server_dir, client_dir;
    const std::string port = free_port();
    test_support::process_options server_options;
    server_options.env["DOLM_SERVICE_DIR"] = server_dir.path().string();
    test_support::background_process server(
        {test_support::dolm_binary(), "-console", "127.0.0.1:" + port}, server_options);
    for (int i = 0; i < 200 && !accepts_connections(port); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(accepts_connections(port)) << server.output_so_far();

    const std::string examples = DOLM_EXAMPLES_DIR "/";
    fs::copy_file(examples + "letterhead.bmp", client_dir.file("letterhead.bmp"));
    std::string document;
    for (int page = 1; page <= 3; ++page) document += "Pagina " + std::to_string(page) + "\f";
    test_support::write_file(client_dir.file("doc.prn"), document);

    test_support::process_options client_options;
    client_options.working_dir = client_dir.path().string();
    for (const char* pdf : {"first.pdf", "second.pdf"}) {
        const auto run = test_support::run_process(
            {test_support::dolm_binary(), "-h", "127.0.0.1:" + port, "-prn",
             "pdf:" + server_dir.file(pdf), "-f", "doc.prn", "-bg", "letterhead.bmp"},
            client_options);
        ASSERT_EQ(run.exit_code, 0) << run.err << server.output_so_far();
        const std::string bytes = test_support::read_file(server_dir.file(pdf));
        EXPECT_TRUE(bytes.starts_with("%PDF")) << pdf;
        // One image drawn per page, from the cached copy.
        const auto images =
            test_support::run_process({"/usr/bin/pdfimages", "-list", server_dir.file(pdf)});
        int image_rows = 0;  // rows whose third column (type) is "image"
        std::istringstream rows(images.out);
        for (std::string line; std::getline(rows, line);) {
            std::istringstream columns(line);
            std::string page, num, type;
            if (columns >> page >> num >> type && type == "image") ++image_rows;
        }
        EXPECT_EQ(image_rows, 3) << images.out;
    }
    const fs::path cache = server_dir.path() / ("dolm-127.0.0.1-" + port + ".cache");
    EXPECT_EQ(count_lines(cache / "index"), 1) << "fetched once for two prints of three pages";
    EXPECT_EQ(test_support::read_file((cache / "file-1").string()),
              test_support::read_file(client_dir.file("letterhead.bmp")));
}

}  // namespace

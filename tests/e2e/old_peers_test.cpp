// Compatibility with the generation of peers that speaks only the 64-byte protocol: the built
// dolm as a client against a serving peer of that generation, and the built dolm as a print
// server (on a private CUPS) against a client peer of that generation. The peers share no code
// with dolm (tests/support/old_protocol_peers.h). What each command delivers must be exactly
// what it delivered before the protocol grew.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback.h"
#include "tests/support/old_protocol_peers.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test_support::private_cupsd;

// A document with every byte the message lines escape, longer than many 64-byte chunks.
std::string document(std::size_t size) {
    std::string d;
    for (std::size_t line = 0; d.size() < size; ++line) {
        d += "riga " + std::to_string(line) + "\tvalore\\campo\r\n";
        if (line % 7 == 0)
            d += "\x0e"
                 "GRANDE\x14\f";
    }
    d.resize(size);
    return d;
}

std::string image_bytes() {
    return test_support::read_file(test_support::source_dir() + "/examples/letterhead.bmp");
}

// ---- This client against a server of the old generation ----

struct old_server_row {
    const char* name;
    bool close_on_unknown;          // the server closes on what it does not know
    std::vector<std::string> args;  // after "dolm -h endpoint"
    bool from_stdin;                // the document on standard input, else "-f doc.prn"
    std::string expected_key;
    std::string expected_value;  // the command's record as the old generation writes it
    bool with_background;
};

std::vector<old_server_row> old_server_rows() {
    old_protocol::print_raw_record raw{"lp1", false, 1};
    old_protocol::print_raw_record raw_copies{"lp1", true, 3};
    old_protocol::print_record graphic;
    graphic.printer = "lp2";
    graphic.copies = 2;
    graphic.bitmaps.push_back({"logo.bmp", 10, -20, 1440, 720});
    std::vector<old_server_row> rows;
    for (const bool closes : {false, true}) {
        rows.push_back({"info", closes, {"-info"}, false, "info", "", false});
        rows.push_back({"raw from a file",
                        closes,
                        {"-raw", "lp1"},
                        false,
                        "print-raw",
                        old_protocol::archive(raw),
                        false});
        rows.push_back({"raw, copies and crlf from standard input",
                        closes,
                        {"-raw", "lp1", "-n", "3", "-crlf"},
                        true,
                        "print-raw",
                        old_protocol::archive(raw_copies),
                        false});
        rows.push_back({"print with a background from standard input",
                        closes,
                        {"-prn", "lp2", "-n", "2", "-bg", "logo.bmp", "10:-20:1440:720"},
                        true,
                        "print",
                        old_protocol::archive(graphic),
                        true});
    }
    return rows;
}

TEST(OldServingPeer, ThisClientGetsTodaysResults) {
    test_support::temp_dir folder;
    const std::string doc = document(3000);
    test_support::write_file(folder.file("doc.prn"), doc);
    test_support::write_file(folder.file("logo.bmp"), image_bytes());
    for (const old_server_row& row : old_server_rows()) {
        SCOPED_TRACE(std::string(row.name) + (row.close_on_unknown ? ", closing server" : ""));
        old_protocol::serving_peer::options options;
        options.close_on_unknown = row.close_on_unknown;
        old_protocol::serving_peer peer(options);
        std::vector<std::string> argv{test_support::dolm_binary(), "-h",
                                      "127.0.0.1:" + peer.port()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        test_support::process_options o;
        o.working_dir = folder.path().string();
        if (row.from_stdin) {
            o.input = doc;
        } else if (row.expected_key != "info") {
            argv.insert(argv.end(), {"-f", "doc.prn"});
        }
        // Twice: the second print finds the background in the server's cache.
        for (int time = 0; time < 2; ++time) {
            const auto run = test_support::run_process(argv, o);
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            if (row.expected_key == "info") {
                EXPECT_EQ(run.out, old_protocol::serving_peer::options{}.info_report);
            } else {
                EXPECT_EQ(run.out, "");
            }
        }
        const auto commands = peer.commands();
        ASSERT_EQ(commands.size(), 2u) << "each command served exactly once";
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const old_protocol::served_command& c = commands[i];
            EXPECT_TRUE(c.completed);
            EXPECT_EQ(c.key, row.expected_key);
            EXPECT_EQ(c.value, row.expected_value);
            EXPECT_EQ(c.document, row.expected_key == "info" ? "" : doc);
            if (!row.with_background) continue;
            ASSERT_EQ(c.bitmap_ids.size(), 1u);
            const std::string complete = (folder.path() / "logo.bmp").lexically_normal().string();
            EXPECT_TRUE(c.bitmap_ids[0].starts_with("<" + complete + "><")) << c.bitmap_ids[0];
            if (i == 0) {
                ASSERT_EQ(c.fetched.size(), 1u);
                EXPECT_EQ(c.fetched.begin()->second, image_bytes());
            } else {
                EXPECT_TRUE(c.fetched.empty()) << "fetched again although cached";
            }
        }
        // A server that refuses what it does not know keeps one connection per command; one that
        // closes on it costs at most one more.
        EXPECT_LE(peer.connections(), row.close_on_unknown ? 4u : 2u);
    }
}

// ---- A client of the old generation against this server ----

struct console_server {
    explicit console_server(const test_support::temp_dir& folder)
        : port(test_support::free_port()),
          process({test_support::dolm_binary(), "-console", "127.0.0.1:" + port}, options(folder)) {
        for (int i = 0; i < 400 && !test_support::accepts_connections(port); ++i)
            std::this_thread::sleep_for(10ms);
    }
    static test_support::process_options options(const test_support::temp_dir& folder) {
        test_support::process_options o;
        o.env = private_cupsd::shared().env();
        o.env["DOLM_SERVICE_DIR"] = folder.path().string();
        return o;
    }
    std::string port;
    test_support::background_process process;
};

// The same command typed on the server's machine: what the old client's command must give.
test_support::process_result local(const std::vector<std::string>& args, const std::string& input,
                                   const test_support::temp_dir& folder) {
    std::vector<std::string> argv{test_support::dolm_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::process_options o;
    o.env = private_cupsd::shared().env();
    o.input = input;
    o.working_dir = folder.path().string();
    return test_support::run_process(argv, o);
}

struct old_client_row {
    const char* name;
    old_protocol::client_command command;
    std::vector<std::string> local_args;  // the same command typed locally
    const char* queue;                    // where the jobs go; null for info
    std::size_t jobs;
};

TEST(OldClientPeer, ThisServerGivesTodaysResults) {
    auto& cups = private_cupsd::shared();
    test_support::temp_dir server_folder, client_folder;
    console_server server(server_folder);
    ASSERT_TRUE(test_support::accepts_connections(server.port)) << server.process.output_so_far();
    test_support::write_file(client_folder.file("logo.bmp"), image_bytes());
    // Larger than any read-ahead window of 64-byte chunks, with bytes that need escaping.
    const std::string doc = document(200 * 1024);

    old_protocol::print_record graphic;
    graphic.printer = private_cupsd::pdf_queue;
    graphic.copies = 2;
    graphic.bitmaps.push_back({"logo.bmp", 0, 0, 0, 0});
    const old_client_row rows[] = {
        {"info", {"info", "", "", {}, client_folder.path()}, {"-info"}, nullptr, 0},
        {"raw with copies and crlf",
         {"print-raw",
          old_protocol::archive(old_protocol::print_raw_record{private_cupsd::raw_queue, true, 2}),
          doc,
          {},
          client_folder.path()},
         {"-raw", private_cupsd::raw_queue, "-crlf", "-n", "2"},
         private_cupsd::raw_queue,
         2},
        {"print with a background and copies",
         {"print", old_protocol::archive(graphic), doc, {"logo.bmp"}, client_folder.path()},
         {"-prn", private_cupsd::pdf_queue, "-n", "2", "-bg", "logo.bmp"},
         private_cupsd::pdf_queue,
         2},
    };
    for (const old_client_row& row : rows) {
        SCOPED_TRACE(row.name);
        cups.reset();
        const auto expected = local(row.local_args, row.command.document, client_folder);
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        std::vector<test_support::captured_job> expected_jobs;
        if (row.queue != nullptr) {
            expected_jobs = cups.wait_for_jobs(row.queue, row.jobs);
            ASSERT_EQ(expected_jobs.size(), row.jobs);
            cups.reset();
        }
        const old_protocol::client_result result =
            old_protocol::run_client("127.0.0.1", server.port, row.command);
        EXPECT_TRUE(result.done) << server.process.output_so_far();
        EXPECT_TRUE(result.unknown.empty()) << "sent to an old client: " << result.unknown[0];
        EXPECT_LE(result.longest_out_chunk, 64u);
        EXPECT_EQ(result.output, expected.out);
        if (row.queue == nullptr) continue;
        const auto jobs = cups.wait_for_jobs(row.queue, row.jobs);
        ASSERT_EQ(jobs.size(), row.jobs);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_TRUE(jobs[i].data == expected_jobs[i].data) << "job " << i << " differs";
        }
    }
}

}  // namespace

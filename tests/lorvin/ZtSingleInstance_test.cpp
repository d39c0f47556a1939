// Single instance between real processes: the built lorvin started several times with its own
// private runtime folder, on the offscreen platform.
#include "lorvin/ZtSingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& cond, int ms) {
    for (int waited = 0; !cond(); waited += 20) {
        if (waited > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ZtJoinArguments, QuotesEveryArgument) {
    char a0[] = "lorvin", a1[] = "-f", a2[] = "/tmp/a b.prn", a3[] = "";
    char* argv[] = {a0, a1, a2, a3};
    EXPECT_EQ(ZtJoinArguments(1, argv), "");
    EXPECT_EQ(ZtJoinArguments(4, argv), "\"-f\" \"/tmp/a b.prn\" \"\"");
}

TEST(SingleInstance, SecondStartHandsItsCommandLineOver) {
    test_support::temp_dir dir;
    const fs::path run = dir.path() / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    test_support::process_options options;
    options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                   {"XDG_RUNTIME_DIR", run.string()},
                   {"USER", "tester"},
                   {"LORVIN_INI", dir.file("none.ini")}};
    options.timeout = std::chrono::seconds(20);
    const fs::path socket = run / "RiDovazo-tester";
    test_support::write_file(socket.string(), "");  // left behind by a viewer that crashed
    test_support::write_file(dir.file("doc.prn"), "riga\n");
    const auto start = [&](const std::string& dump) {
        return std::vector<std::string>{LORVIN_BINARY, "-f", dir.file("doc.prn"), "-dump",
                                        dir.file(dump)};
    };

    // The first start takes the stale name over and opens its own document.
    test_support::background_process first(start("first.txt"), options);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir.file("first.txt")); }, 15000));
    ASSERT_TRUE(WaitFor([&] { return fs::is_socket(socket); }, 15000));

    // A second start with a command line hands it over and ends at once with code 0; the
    // running viewer parses it (its "-dump" writes the listing).
    const test_support::process_result second =
        test_support::run_process(start("second.txt"), options);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(fs::exists(dir.file("second.txt")));

    // A start without a command line opens a new, empty viewer and leaves the name alone. The
    // screenshot setting makes it save its window from its event loop and end: the picture shows
    // it got there instead of handing over and ending at once.
    {
        test_support::process_options shown = options;
        shown.env["LORVIN_SCREENSHOT"] = dir.file("empty.png");
        test_support::background_process empty({LORVIN_BINARY}, shown);
        const test_support::process_result ended = empty.wait(std::chrono::seconds(15));
        EXPECT_EQ(ended.exit_code, 0) << ended.err;
        EXPECT_TRUE(fs::exists(dir.file("empty.png"))) << "the empty viewer showed no window";
    }
    const test_support::process_result third =
        test_support::run_process(start("third.txt"), options);
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_TRUE(fs::exists(dir.file("third.txt")));
    EXPECT_TRUE(first.signal(0)) << "the first viewer ended";
}

}  // namespace

// Single instance between real processes: the built lorvin started several times with its own
// private runtime folder, on the offscreen platform. LORVIN_BINARY in the environment names
// another build of the program to run these against.
#include "lorvin/ui/ZtSingleInstance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "tests/lorvin/DocumentSource.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kLorvin = test_support::env_or("LORVIN_BINARY", LORVIN_BINARY);

// Waits until a condition on the files of `folder` holds, another process making them: looks
// again at every change inotify reports in the folder, at most `limit` in all.
bool WaitFor(const fs::path& folder, const std::function<bool()>& cond,
             std::chrono::milliseconds limit) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool holds;
    while (!(holds = cond())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{watch, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char events[4096];
        [[maybe_unused]] const ssize_t n = ::read(watch, events, sizeof events);
    }
    ::close(watch);
    return holds || cond();
}

// A private runtime folder, a working folder, and the options to start lorvin with them.
struct Viewers {
    Viewers() {
        fs::create_directory(run);
        fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
        for (const fs::path& p : {first, second, docs}) fs::create_directory(p);
        fs::create_directories(state.parent_path());
        options.env = {{"QT_QPA_PLATFORM", "offscreen"},
                       {"XDG_RUNTIME_DIR", run.string()},
                       {"USER", "tester"},
                       {"LORVIN_INI", dir.file("none.ini")},
                       {"XDG_CONFIG_HOME", dir.file("config")}};
        options.timeout = 20s;
    }
    test_support::process_options In(const fs::path& folder) const {
        test_support::process_options o = options;
        o.working_dir = folder.string();
        return o;
    }
    // The viewer that serves the others, once it listens.
    std::unique_ptr<test_support::background_process> StartFirst() {
        auto viewer = std::make_unique<test_support::background_process>(
            std::vector<std::string>{kLorvin}, In(first));
        EXPECT_TRUE(WaitFor(
            run, [&] { return fs::is_socket(socket); }, 15s));
        return viewer;
    }

    test_support::temp_dir dir;
    fs::path run = dir.path() / "run";
    fs::path first = dir.path() / "first";    // the running viewer's working folder
    fs::path second = dir.path() / "second";  // a second start's
    fs::path docs = dir.path() / "docs";
    fs::path socket = run / "RiDovazo-tester";
    fs::path state = dir.path() / "config/zelta/lorvin.ini";  // what the viewers keep
    test_support::process_options options;
};

TEST(SingleInstance, SecondStartHandsItsCommandLineOver) {
    Viewers v;
    test_support::write_file(v.socket.string(), "");  // left behind by a viewer that crashed
    const std::string doc = (v.docs / "doc.prn").string();
    test_support::write_file(doc, "riga\n");
    const auto start = [&](const std::string& dump) {
        return std::vector<std::string>{kLorvin, "-f", doc, "-dump", dump};
    };

    // The first start takes the stale name over and opens its own document; its own command
    // line writes its listing.
    test_support::background_process first(start("first.txt"), v.In(v.first));
    ASSERT_TRUE(WaitFor(
        v.first, [&] { return fs::exists(v.first / "first.txt"); }, 15s));
    ASSERT_TRUE(WaitFor(
        v.run, [&] { return fs::is_socket(v.socket); }, 15s));

    // A second start with a command line hands it over and ends at once with code 0. Its own
    // "-dump" writes its listing in its own folder; the running viewer writes nothing for it.
    const test_support::process_result second =
        test_support::run_process(start("second.txt"), v.In(v.second));
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(fs::exists(v.second / "second.txt"));
    EXPECT_FALSE(fs::exists(v.first / "second.txt"));

    // A start without a command line opens a new, empty viewer and leaves the name alone. The
    // screenshot setting makes it save its window from its event loop and end: the picture shows
    // it got there instead of handing over and ending at once.
    {
        test_support::process_options shown = v.In(v.second);
        shown.env["LORVIN_SCREENSHOT"] = v.dir.file("empty.png");
        test_support::background_process empty({kLorvin}, shown);
        const test_support::process_result ended = empty.wait(15s);
        EXPECT_EQ(ended.exit_code, 0) << ended.err;
        EXPECT_TRUE(fs::exists(v.dir.file("empty.png"))) << "the empty viewer showed no window";
    }
    const test_support::process_result third =
        test_support::run_process(start("third.txt"), v.In(v.second));
    EXPECT_EQ(third.exit_code, 0) << third.err;
    EXPECT_TRUE(fs::exists(v.second / "third.txt"));
    EXPECT_TRUE(first.signal(0)) << "the first viewer ended";
}

// A file whose name holds quotes and an option, opened as the desktop entry opens files, writes
// nothing: not when the viewer opens it itself, nor when a running viewer takes it over.
TEST(SingleInstance, AHostileFileNameWritesNothing) {
    Viewers v;
    const std::string hostile = (v.docs / "a\" -dump .bashrc \"-x;touch PWNED;\" \"b.prn").string();
    test_support::write_file(hostile, "riga\n");

    // Alone: the viewer opens the file, shows it, saves its picture and ends.
    test_support::process_options alone = v.In(v.second);
    alone.env["LORVIN_SCREENSHOT"] = v.dir.file("alone.png");
    const test_support::process_result shown =
        test_support::run_process({kLorvin, "-f", hostile}, alone);
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_TRUE(fs::exists(v.dir.file("alone.png")));
    EXPECT_TRUE(fs::is_empty(v.second)) << "the viewer wrote into its working folder";

    // Through the hand-over.
    auto first = v.StartFirst();
    const test_support::process_result handed =
        test_support::run_process({kLorvin, "-f", hostile}, v.In(v.second));
    EXPECT_EQ(handed.exit_code, 0) << handed.err;
    EXPECT_TRUE(fs::is_empty(v.first)) << "the running viewer wrote into its working folder";
    EXPECT_TRUE(fs::is_empty(v.second)) << "the second start wrote into its working folder";
    EXPECT_TRUE(first->signal(0)) << "the first viewer ended";
}

// "lorvin report.prn" in another folder than the running viewer's: the file opens there (the
// running viewer lists it among its recent files, with its full name).
TEST(SingleInstance, AFileNamedAloneOpensInTheRunningViewer) {
    Viewers v;
    test_support::write_file((v.docs / "solo.prn").string(), "riga\n");
    auto first = v.StartFirst();
    const test_support::process_result handed =
        test_support::run_process({kLorvin, "solo.prn"}, v.In(v.docs));
    EXPECT_EQ(handed.exit_code, 0) << handed.err;
    const std::string full = (v.docs / "solo.prn").string();
    EXPECT_TRUE(WaitFor(
        v.state.parent_path(),
        [&] {
            return fs::exists(v.state) &&
                   test_support::read_file(v.state.string()).find(full) != std::string::npos;
        },
        15s));
    EXPECT_TRUE(first->signal(0)) << "the first viewer ended";
}

// A document source that accepts and never sends: the viewer's window still turns its event
// loop (the screenshot is taken from it) instead of waiting for the source.
TEST(SingleInstance, ASilentSourceDoesNotHoldTheWindow) {
    Viewers v;
    DocumentSource silent({{}, 0, false, true});
    test_support::process_options o = v.In(v.second);
    o.env["LORVIN_SCREENSHOT"] = v.dir.file("silent.png");
    o.timeout = 15s;
    const auto begun = std::chrono::steady_clock::now();
    const test_support::process_result r = test_support::run_process(
        {kLorvin, "-client_host", "127.0.0.1", "-client_port", std::to_string(silent.port())}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(v.dir.file("silent.png")));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 10s);
}

}  // namespace

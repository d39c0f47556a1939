// The built lorvin answers --help and --version on standard output without opening a window.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace {

// Runs the built program once for each of the two options and checks exit code 0, an empty error
// stream and the expected text on standard output.
TEST(LorvinCli, HelpAndVersionAnswerOnStandardOutput) {
    const test_support::process_result help = test_support::run_process({LORVIN_BINARY, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option :
         {"-f ", "-client_host ", "-client_port ", "-t ", "-r ", "-il ", "-tag ", "-dump ",
          "(default: 66)", "(default: 240)", "/etc/zelta/zelta.ini", "man lorvin"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    const test_support::process_result version =
        test_support::run_process({LORVIN_BINARY, "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.err, "");
    // Searching backwards from position 0 can match at the start alone, so this tests the prefix
    // and leaves the build stamp free.
    EXPECT_EQ(version.out.rfind("lorvin 1.2\nBuilt ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.back(), '\n');
}

}  // namespace

// The hand-over of a command line: a list goes in, the same list comes out, and nothing else is
// taken for one.
#include "lorvin/model/ZtArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(ZtArguments, EveryListComesBackAsItWasSent) {
    const Args lists[] = {
        {},
        {""},
        {"-f", "/tmp/a b.prn"},
        {"-f", "a\" -dump .bashrc \"-x;touch PWNED;\" \"b.prn"},
        {"-f", "\"\"\""},
        {"-f", "-dump", "x"},
        {"-f", "riga\nnuova\r", "12:ab,"},
        {std::string(4096, 'q'), ","},
    };
    for (const Args& list : lists) {
        const std::string message = ZtEncodeArguments(list);
        Args decoded{"stale"};
        std::size_t used = 0;
        ASSERT_EQ(ZtDecodeArguments(message + "tail", 1 << 20, decoded, used), ZtDecoded::complete);
        EXPECT_EQ(decoded, list);
        EXPECT_EQ(used, message.size());
        // Any proper prefix is incomplete, never another list.
        for (std::size_t n = 0; n < message.size(); n += 1 + message.size() / 50) {
            EXPECT_EQ(ZtDecodeArguments(message.substr(0, n), 1 << 20, decoded, used),
                      ZtDecoded::incomplete)
                << n;
        }
    }
    EXPECT_EQ(ZtEncodeArguments({"-f", "a b"}), "11:2:-f,3:a b,,");
}

TEST(ZtArguments, MalformedMessagesAreRefused) {
    struct Case {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"a joined text", "\"-f\" \"a.prn\""},
        {"no comma", "4:1:a,x"},
        {"a length past the bound", "2000000:"},
        {"digits without end", std::string(30, '9')},
        {"a leading zero", "05:1:a,,"},
        {"an inner length past the list", "4:9:a,,"},
        {"a NUL in an argument", std::string("4:1:\0,,", 7)},
    };
    for (const Case& c : cases) {
        Args decoded;
        std::size_t used = 0;
        EXPECT_EQ(ZtDecodeArguments(c.bytes, 1 << 20, decoded, used), ZtDecoded::invalid) << c.why;
    }
}

TEST(ZtArguments, FilesAreMadeAbsoluteForTheRunningViewer) {
    struct Case {
        Args in, out;
    } cases[] = {
        {{"r.prn"}, {"/home/u/r.prn"}},  // one argument that is not an option: a file
        {{"/abs/r.prn"}, {"/abs/r.prn"}},
        {{"-f", "d/r.prn", "-r", "60"}, {"-f", "/home/u/d/r.prn", "-r", "60"}},
        {{"-f", "-strano"}, {"-f", "/home/u/-strano"}},  // the value of -f whatever it holds
        {{"-f", ""}, {"-f", ""}},                        // no name stays no name
        {{"-f"}, {"-f"}},
        {{"-t", "x.prn"}, {"-t", "x.prn"}},  // only files are touched
        {{"-r"}, {"-r"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ZtAbsoluteFiles(c.in, "/home/u"), c.out) << c.in[0];
    EXPECT_EQ(ZtAbsoluteFiles({"r.prn"}, "/"), Args{"/r.prn"});
}

}  // namespace

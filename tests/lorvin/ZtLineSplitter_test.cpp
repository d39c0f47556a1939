// The two line rules side by side, on the same bytes, whatever blocks they arrive in.
#include "lorvin/model/ZtLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines of `bytes` fed in blocks of `block` bytes, "|" between them; "!" marks a line past
// the bound (the reading stops there).
std::string Split(ZtLineRule rule, const std::string& bytes, std::size_t block,
                  std::size_t maxLine) {
    ZtLineSplitter splitter(rule);
    std::vector<std::string> lines;
    std::string_view line;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        splitter.Append(std::string_view(bytes).substr(at, block));
        for (ZtLineSplitter::Result r;
             (r = splitter.Next(line, maxLine)) != ZtLineSplitter::more;) {
            if (r == ZtLineSplitter::tooLong) return "!";
            lines.emplace_back(line);
        }
    }
    const ZtLineSplitter::Result last = splitter.Last(line, maxLine);
    if (last == ZtLineSplitter::tooLong) return "!";
    if (last == ZtLineSplitter::gotLine) lines.emplace_back(line);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "|" : "") + lines[i];
    return out;
}

TEST(ZtLineSplitter, FileAndSocketRules) {
    struct Case {
        const char* why;
        std::string bytes;
        std::size_t maxLine;
        std::string file, socket;
    } cases[] = {
        {"LF ends a line", "a\nb\n", 10, "a|b", "a|b"},
        {"CR LF", "a\r\nb\r\n", 10, "a|b", "a|b"},
        {"a CR elsewhere", "a\rb\nc\r", 10, "a\rb|c\r", "ab|c"},
        {"CR CR LF", "a\r\r\n", 10, "a\r", "a"},
        {"blank lines", "\n\n", 10, "|", "|"},
        {"a lone CR at the end", "a\n\r", 10, "a|\r", "a|"},
        {"a line at the bound", "12345\n", 5, "12345", "12345"},
        {"a line at the bound with CR LF", "12345\r\n", 5, "12345", "12345"},
        {"CRs do not count on the socket", "1\r2\r3\r4\r5\n", 5, "!", "12345"},
        {"a line past the bound", "a\n123456\nb\n", 5, "!", "!"},
        {"a last line past the bound", "a\n123456", 5, "!", "!"},
        {"a last line at the bound with its CR", "12345\r", 5, "!", "12345"},
    };
    for (const Case& c : cases) {
        for (std::size_t block : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
            EXPECT_EQ(Split(ZtLineRule::file, c.bytes, block, c.maxLine), c.file)
                << c.why << ", blocks of " << block;
            EXPECT_EQ(Split(ZtLineRule::socket, c.bytes, block, c.maxLine), c.socket)
                << c.why << ", blocks of " << block;
        }
    }
}

TEST(ZtLineSplitter, ALineThatNeverEndsIsRefusedAtTheBound) {
    // Nothing is waited for: the bound is known to be passed as soon as it is.
    ZtLineSplitter splitter(ZtLineRule::socket);
    std::string_view line;
    splitter.Append(std::string(100, 'x'));
    EXPECT_EQ(splitter.Next(line, 100), ZtLineSplitter::more);
    splitter.Append("y");
    EXPECT_EQ(splitter.Next(line, 100), ZtLineSplitter::tooLong);
}

}  // namespace

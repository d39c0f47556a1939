// A document read with dolm's codes is paginated as dolm paginates it: a page begins only with
// what it holds, a piece of a line that shows nothing before a form feed is no line, a NUL is
// text. A file read in blocks and the same lines from a source give the same pages.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtLineSplitter.h"
#include "lorvin/model/ZtPgDocument.h"
#include "tests/support/temp_dir.h"

namespace {

// The pages as what their lines show, each line ended by ";": "[a;;][]" is a page with "a" and
// an empty line, then a page without lines.
std::string Pages(const ZtPgDocument& doc) {
    std::string out;
    for (std::size_t p = 0; p < doc.PageCount(); ++p) {
        const PageRecord page = doc.Page(p);
        out += "[";
        for (int i = page.firstLine; i < page.firstLine + page.lineCount; ++i)
            out += ZtShownText(doc.Codes(), doc.LineText(static_cast<std::size_t>(i))) + ";";
        out += "]";
    }
    return out;
}

std::unique_ptr<ZtParms> Options(const char* text) {
    auto parms = std::make_unique<ZtParms>();
    parms->parse(text);
    return parms;
}

struct Case {
    const char* why;
    std::string bytes;
    const char* options;
    std::string dolm;    // the pages with dolm's codes
    std::string lorvin;  // with lorvin's, as before
};

const Case cases[] = {
    {"lines", "a\nb\n", "", "[a;b;]", "[a;b;]"},
    {"a form feed at a line's start adds no line", "a\n\fb\n", "", "[a;][b;]", "[a;;][b;]"},
    {"a form feed at the end leaves no empty page", "a\n\f", "", "[a;]", "[a;;][;]"},
    {"form feeds alone make empty pages", "\f\fa\n", "", "[][][a;]", "[;][;][a;]"},
    {"codes alone before a form feed are no line",
     "\x1b"
     "E\fa\n",
     "", "[][a;]", "[;][a;]"},
    {"an unknown escape shows", "\x1bX\fa\n", "", "[???X;][a;]", "[?X;][a;]"},
    {"a full page leaves no empty page", "a\nb\n", "-r 2", "[a;b;]", "[a;b;][]"},
    {"the next page waits for its line", "a\nb\nc\n", "-r 2", "[a;b;][c;]", "[a;b;][c;]"},
    {"a form feed after a full page", "a\nb\n\fc\n", "-r 2", "[a;b;][][c;]", "[a;b;][;][c;]"},
    {"text around a form feed", "a\fb\n", "", "[a;][b;]", "[a;][b;]"},
    {"a NUL is text", std::string("a\0b\n", 4), "", std::string("[a\0b;]", 6), "[a;]"},
    {"CR LF", "a\r\nb\r\n", "", "[a;b;]", "[a;b;]"},
    {"a last line without LF", "a\nb", "", "[a;b;]", "[a;b;]"},
    {"a last piece that shows nothing",
     "a\n\x1b"
     "E",
     "", "[a;]", "[a;;]"},
};

TEST(ZtDolmPages, FilesAreReadIntoDolmsPages) {
    test_support::temp_dir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("doc.prn");
        std::ofstream(path, std::ios::binary) << c.bytes;
        for (const ZtCodes codes : {ZtCodes::dolm, ZtCodes::lorvin}) {
            ZtPgDocument doc;
            doc.SetCodes(codes);
            ZtParms parms;
            parms.parse(c.options);
            ASSERT_TRUE(doc.OpenFile(path, parms));
            doc.WaitRead();
            EXPECT_EQ(Pages(doc), codes == ZtCodes::dolm ? c.dolm : c.lorvin)
                << c.why << (codes == ZtCodes::dolm ? " (dolm)" : " (lorvin)");
        }
    }
}

TEST(ZtDolmPages, SourcesGiveThePagesOfTheSameFile) {
    test_support::temp_dir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("doc.prn");
        std::ofstream(path, std::ios::binary) << c.bytes;
        ZtPgDocument file;
        file.SetCodes(ZtCodes::dolm);
        ZtParms parms;
        parms.parse(c.options);
        ASSERT_TRUE(file.OpenFile(path, parms));
        file.WaitRead();

        // The lines as a source sends them (a last piece without its line end is not sent here:
        // a source ends every line).
        ZtPgDocument source;
        source.SetCodes(ZtCodes::dolm);
        source.Reset(Options(c.options));
        ZtLineSplitter splitter(ZtLineRule::socket);
        splitter.Append(c.bytes);
        std::string_view line;
        while (splitter.Next(line, ZtMaxLineBytes) == ZtLineSplitter::gotLine) source.AddText(line);
        if (c.bytes.back() == '\n') EXPECT_EQ(Pages(source), Pages(file)) << c.why;
    }
}

TEST(ZtDolmPages, TheTextStateFollowsDolmsCodes) {
    // Each page record holds the state its page begins in; a reset keeps the spacing.
    ZtPgDocument doc;
    doc.SetCodes(ZtCodes::dolm);
    doc.Reset(Options("-il 200"));
    for (const char* line : {"\x0f"
                             "condensato\x1bU1",
                             "\f\x1b"
                             "E\x1bI1\x1bM",
                             "\f\x1b@x"})
        doc.AddText(line);
    ASSERT_EQ(doc.PageCount(), 3u);
    const PageRecord second = doc.Page(1), third = doc.Page(2);
    EXPECT_EQ(second.pitchCode, 5);  // SI: 10 to 17 per inch
    EXPECT_EQ(second.underlineOn, 1);
    EXPECT_EQ(third.pitchCode, 3);  // ESC M: 12 per inch
    EXPECT_EQ(third.boldOn + third.italicOn + third.underlineOn, 3);
    EXPECT_EQ(doc.Current().pitchCode, 2);  // ESC @: 10 per inch, nothing on...
    EXPECT_EQ(doc.Current().boldOn + doc.Current().italicOn + doc.Current().underlineOn, 0);
    EXPECT_EQ(doc.Current().spacingTwips, 200);  // ...and the spacing as it was
}

}  // namespace

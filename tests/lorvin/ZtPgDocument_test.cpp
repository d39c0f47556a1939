/*
 * Drives ZtPgDocument, which splits report text into lines and pages: first its static code parser
 * and state change, then text fed in memory, last whole files. Text goes in by AddText or
 * OpenFile, and the results are read back from Lines() and Pages(), often folded by layout() and
 * texts() into one short string to compare. Tests in memory call Reset first where they need
 * parameters, since it takes the parameter set; a document without it runs on the defaults. File
 * tests write their bytes into a temporary directory, and the corpus test at the end reads print
 * files from the data directory.
 */
#include "lorvin/model/ZtPgDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// The page table as "firstLine+lineCount" words, and each line's page.
std::string layout(const ZtPgDocument& doc) {
    // A page that has been opened but holds no line shows as "+0", so "0+66 66+0 |" is a full page
    // followed by an empty one. The bar splits the two tables, which lets a test with many lines
    // compare the part before it alone.
    std::string out;
    for (const PageRecord& p : doc.Pages()) {
        out += std::to_string(p.firstLine) + "+" + std::to_string(p.lineCount) + " ";
    }
    out += "|";
    for (const LineRecord& l : doc.Lines()) out += " " + std::to_string(l.page);
    return out;
}

std::string texts(const ZtPgDocument& doc) {
    std::string out;
    // The first line is told by its address, not by an empty result so far: a document of two
    // empty lines must give "|", and a test on the result being empty would lose that separator.
    for (const LineRecord& l : doc.Lines()) out += (&l == &doc.Lines()[0] ? "" : "|") + l.text;
    return out;
}

// Returned as a unique_ptr because Reset takes the parameter set over; the test reaches it
// afterwards through doc.Parms().
std::unique_ptr<ZtParms> parms_of(const char* text) {
    auto parms = std::make_unique<ZtParms>();
    parms->parse(text);
    return parms;
}

// Builds the text state part of a page record; the line range stays at the record's defaults, so a
// test that compares whole records sets firstLine and lineCount itself.
PageRecord state(int bold, int pitchSet, int pitch, int heightSet, int height, int spacing) {
    PageRecord r;
    r.boldOn = static_cast<std::uint8_t>(bold);
    r.pitchSet = static_cast<std::uint8_t>(pitchSet);
    r.pitchCode = static_cast<std::uint8_t>(pitch);
    r.heightSet = static_cast<std::uint8_t>(heightSet);
    r.heightTwips = height;
    r.spacingTwips = spacing;
    return r;
}

// A code that is not recognised gives length 1, so a caller steps over the ESC alone and what
// follows stays text. In "ESC ESC @" the first ESC is unknown and the second can still start a
// reset. Length 1 is also the answer for an empty text, where there is no byte to step over. For
// "fs0999" the value is 099, thus 99, and the length is 6: ESC, two letters, three digits; the
// last 9 is left as text.
TEST(ZtPgDocument, RecognisesControlSequences) {
    struct Case {
        std::string bytes;
        int code;
        int value;
        std::size_t length;
    } cases[] = {
        {"\x1b@", ctlReset, 0, 2},
        {"\x1bPx", ctlPitch10, 0, 2},
        {"\x1bM", ctlPitch12, 0, 2},
        {"\x1bg", ctlPitch15, 0, 2},
        {"\x1bP\x0f", ctlPitch17, 0, 3},  // longest match wins over ESC "P"
        {"\x1bM\x0fM", ctlPitch20, 0, 3},
        {"\x1bQ", ctlPitch17, 0, 2},
        {"\x1bN", ctlPitch20, 0, 2},
        {"\x1b"
         "E",
         ctlBoldOn, 0, 2},
        {"\x1b"
         "F",
         ctlBoldOff, 0, 2},
        {"\x1b"
         "fs240",
         ctlHeight, 240, 6},
        {"\x1b"
         "fs0999",
         ctlHeight, 99, 6},  // exactly three digits
        {"\x1bil120", ctlSpacing, 120, 6},
        {"\x1bil000", ctlSpacing, 0, 6},
        {"\x1b"
         "fs24x",
         ctlUnknown, 0, 1},
        {"\x1b"
         "fs24",
         ctlUnknown, 0, 1},  // digits cut by the line's end
        {"\x1bil", ctlUnknown, 0, 1},
        {"\x1b"
         "f",
         ctlUnknown, 0, 1},
        {"\x1b", ctlUnknown, 0, 1},  // ESC at the end of a line
        {"\x1bI", ctlUnknown, 0, 1},
        {"\x1bp", ctlUnknown, 0, 1},  // letters match case included
        {"\x1b\x0f", ctlUnknown, 0, 1},
        {"\x1b\x1b@", ctlUnknown, 0, 1},
        {"", ctlUnknown, 0, 1},
        {"@", ctlUnknown, 0, 1},  // not at an ESC
    };
    for (const Case& c : cases) {
        ZtControlCode cc = ZtPgDocument::ParseControlCode(c.bytes);
        EXPECT_EQ(cc.code, c.code) << testing::PrintToString(c.bytes);
        EXPECT_EQ(cc.value, c.value) << testing::PrintToString(c.bytes);
        EXPECT_EQ(cc.length, c.length) << testing::PrintToString(c.bytes);
    }
}

// The starting state has bold on, a height in force and values of its own, so a field changed by
// mistake shows up. A pitch code clears heightSet but leaves the 333 in heightTwips; reset also
// turns bold off, picks pitch code 2 and puts the spacing at 240. Numbers that are no code, such
// as 0 and 99, change nothing.
TEST(ZtPgDocument, AppliesCodesToTheTextState) {
    PageRecord start = state(1, 0, 0, 1, 333, 444);
    start.firstLine = 7;
    start.lineCount = 8;
    struct Case {
        int code;
        int value;
        PageRecord expected;
    } cases[] = {
        {ctlReset, 0, state(0, 1, 2, 0, 333, 240)},
        {ctlPitch10, 0, state(1, 1, 2, 0, 333, 444)},
        {ctlPitch12, 0, state(1, 1, 3, 0, 333, 444)},
        {ctlPitch15, 0, state(1, 1, 4, 0, 333, 444)},
        {ctlPitch17, 0, state(1, 1, 5, 0, 333, 444)},
        {ctlPitch20, 0, state(1, 1, 6, 0, 333, 444)},
        {ctlBoldOn, 0, state(1, 0, 0, 1, 333, 444)},
        {ctlBoldOff, 0, state(0, 0, 0, 1, 333, 444)},
        {ctlHeight, 240, state(1, 0, 0, 1, 240, 444)},
        {ctlSpacing, 120, state(1, 0, 0, 1, 333, 120)},
        {ctlUnknown, 5, state(1, 0, 0, 1, 333, 444)},
        {0, 5, state(1, 0, 0, 1, 333, 444)},
        {99, 5, state(1, 0, 0, 1, 333, 444)},
    };
    for (const Case& c : cases) {
        PageRecord r = start;
        ZtPgDocument::ApplyControlCode(r, c.code, c.value);
        PageRecord expected = c.expected;
        // The line range of the page must come through each code untouched, as the same record
        // type holds both the text state and the page's place in the document.
        expected.firstLine = 7;
        expected.lineCount = 8;
        EXPECT_EQ(r, expected) << "code " << c.code;
    }
    // From pitch to height and back: at most one of the two is set.
    PageRecord r = state(0, 1, 3, 0, 0, 240);
    // The code for height clears pitchSet but keeps pitch code 3, and the pitch code after it
    // clears heightSet but keeps 200. The flags decide which one counts; the values alone do not
    // tell.
    ZtPgDocument::ApplyControlCode(r, ctlHeight, 200);
    EXPECT_EQ(r, state(0, 0, 3, 1, 200, 240));
    ZtPgDocument::ApplyControlCode(r, ctlPitch15, 0);
    EXPECT_EQ(r, state(0, 1, 4, 0, 200, 240));
}

// A page opens as soon as the one before it is full, not when the next line comes, which is why
// exactly 66 lines end in an empty page. Take "-r 1" with "a\fb": "a" fills page 0 and page 1
// opens; the form feed then opens page 2, leaving page 1 with no line; "b" fills page 2 and page 3
// opens. That gives "0+1 1+0 1+1 2+0", with the two lines on pages 0 and 2. A lone form feed
// counts as two empty lines, one on each side of the break.
TEST(ZtPgDocument, Paginates) {
    const std::vector<std::string> lines66(66, "x");
    std::vector<std::string> lines66ff = lines66;
    lines66ff.push_back("\f");
    struct Case {
        const char* why;
        const char* parms;
        std::vector<std::string> lines;
        std::string expected;
    } cases[] = {
        {"a form feed inside a line", "", {"one\ftwo"}, "0+1 1+1 | 0 1"},
        {"a lone form feed", "", {"a", "\f", "b"}, "0+2 2+2 | 0 0 1 1"},
        {"several form feeds in one line", "", {"\f\fz"}, "0+1 1+1 2+1 | 0 1 2"},
        {"form feed right after the 66th line", "-r 66", lines66ff, "0+66 66+1 67+1 |"},
        {"exactly 66 lines leave an empty page", "-r 66", lines66, "0+66 66+0 |"},
        {"66 is the default", "-il 100", lines66, "0+66 66+0 |"},
        {"-r 0: pages end only at form feeds", "-r 0", lines66ff, "0+67 67+1 |"},
        {"a value that is not a number is 0", "-r abc", lines66, "0+66 |"},
        {"-r without a value takes 66", "-r", lines66, "0+66 66+0 |"},
        {"a negative count is never reached", "-r \" -2\"", {"a", "b", "c"}, "0+3 | 0 0 0"},
        {"small pages", "-r 2", {"a", "b", "c"}, "0+2 2+1 | 0 0 1"},
        {"one line per page and a form feed", "-r 1", {"a\fb"}, "0+1 1+0 1+1 2+0 | 0 2"},
        {"an empty line is a line", "", {""}, "0+1 | 0"},
    };
    for (const Case& c : cases) {
        ZtPgDocument doc;
        doc.Reset(parms_of(c.parms));
        for (const std::string& l : c.lines) doc.AddText(l);
        std::string got = layout(doc);
        // Cases of 66 lines and more keep only the page table and the bar, so their expected text
        // needs no list of 66 page numbers.
        if (c.lines.size() > 10) got = got.substr(0, got.find('|') + 1);  // pages only
        EXPECT_EQ(got, c.expected) << c.why;
    }
}

TEST(ZtPgDocument, PagesKeepTheTextStateAtTheirStart) {
    ZtPgDocument doc;
    doc.Reset(parms_of("-il 300"));
    doc.AddText(
        "\x1b"
        "Ebold \x1b"
        "fs240 12 points\f\x1bil120 after\x1b@");
    doc.AddText("\x1bP\x0fsmall\fend\x1bN");
    ASSERT_EQ(doc.Pages().size(), 3u);
    PageRecord p0 = state(0, 1, 2, 0, 0, 300);  // "-il" sets the starting spacing
    PageRecord p1 = state(1, 0, 2, 1, 240, 300);
    p1.firstLine = 1;
    p1.lineCount = 2;
    PageRecord p2 = state(0, 1, 5, 0, 240, 240);  // ESC "@" sets 240, not the "-il" value
    p2.firstLine = 3;
    p2.lineCount = 1;
    p0.lineCount = 1;
    EXPECT_EQ(doc.Pages()[0], p0);
    EXPECT_EQ(doc.Pages()[1], p1);
    EXPECT_EQ(doc.Pages()[2], p2);
    // Current() is the running state after the last text: ESC "N" at the end of page 2 has moved
    // its pitch code on to 6, while the stored record of that page still says 5.
    PageRecord now = state(0, 1, 6, 0, 240, 240);
    now.firstLine = 3;
    now.lineCount = 1;
    EXPECT_EQ(doc.Current(), now);
    // Stored text keeps its control sequences.
    EXPECT_EQ(doc.Lines()[2].text, "\x1bP\x0fsmall");
}

TEST(ZtPgDocument, OptionValuesThatAreNotNumbersCountAsZero) {
    ZtPgDocument doc;
    // A bad value and a value not given are different cases: "x" and "y" count as 0, and 0 lines
    // per page means no break by count, while the document without parameters gets 240 and 66.
    doc.Reset(parms_of("-il x -r y"));
    doc.AddText("a");
    EXPECT_EQ(doc.Pages()[0].spacingTwips, 0);
    EXPECT_EQ(doc.LinesPerPage(), 0);
    ZtPgDocument bare;  // no parameter set at all: the defaults
    bare.AddText("a");
    EXPECT_EQ(bare.Pages()[0].spacingTwips, 240);
    EXPECT_EQ(bare.LinesPerPage(), 66);
}

TEST(ZtPgDocument, LineTextEndsAtNulAndKeepsTrailingEsc) {
    ZtPgDocument doc;
    // The length is passed because a plain literal would end at its NUL. The form feed stands
    // after the NUL, so it is cut off with the rest and opens no page.
    doc.AddText(std::string("ab\0\fcd", 6));
    doc.AddText("tail\x1b");
    doc.AddText(
        "\x1b"
        "fs24x");
    EXPECT_EQ(texts(doc),
              "ab|tail\x1b|\x1b"
              "fs24x");
    EXPECT_EQ(layout(doc), "0+3 | 0 0 0");
    // The sequence "fs24x" has only two digits and so is no height code: it stays in the text and
    // the state is not touched.
    EXPECT_EQ(doc.Current().heightSet, 0);
}

// Writes the notifications into one string, so that their order is checked along with their
// values. It holds a reference to the document, which must outlive it.
class Recorder : public ZtPgDocumentListener {
  public:
    explicit Recorder(const ZtPgDocument& doc) : m_doc(doc) {}
    // The number after "#" is the line count of the last page at the moment of the call. It shows
    // that the listener hears of a line before the page has counted it: the first line of a page
    // gives "#0".
    void documentLineAdded(int line, int page) override {
        log += "L" + std::to_string(line) + "@" + std::to_string(page) + "#" +
               std::to_string(m_doc.Pages().back().lineCount) + " ";
    }
    void documentPageStarted(int page) override { log += "P" + std::to_string(page) + " "; }
    std::string log;

  private:
    const ZtPgDocument& m_doc;
};

TEST(ZtPgDocument, StopsAtItsBoundsOfBytesAndPages) {
    // A line costs its bytes and 40, a page 24: a run of form feeds or empty lines is counted at
    // what it costs, not at the one byte it took to send.
    const std::string ffs(100000, '\f');
    // In the limits the second value bounds the bytes and the third the pages, and 0 means no
    // bound. With 107 bytes, the first page takes 24, "a" 41 and "bb" 42, which fills the bound
    // exactly and still fits; "c" is refused. In the last case each form feed costs an empty line
    // and a page, 40 + 24 = 64 bytes, so 500 of them and the first page make 32024 bytes: 500
    // lines and 501 pages.
    struct Case {
        const char* why;
        ZtDocumentLimits limits;
        std::vector<std::string> texts;
        std::size_t lines, pages;
        std::string message;  // LimitReached()
    } cases[] = {
        {"no bounds", {}, {"a", "b"}, 2, 1, ""},
        {"a page bound",
         {ZtMaxLineBytes, 0, 3},
         {"-r 2", "1", "2", "3", "4", "5", "6", "7"},
         6,
         3,
         "Documento troncato: oltre 3 pagine"},
        {"a form-feed run stops at the page bound",
         {ZtMaxLineBytes, 0, 1000},
         {ffs},
         1000,
         1000,
         "Documento troncato: oltre 1000 pagine"},
        {"a byte bound: the first page and two lines fit",
         {ZtMaxLineBytes, 24 + 41 + 42, 0},
         {"a", "bb", "c"},
         2,
         1,
         "Documento troncato: oltre 107 byte"},
        {"a form-feed run stops at the byte bound",
         {ZtMaxLineBytes, 64 * 500 + 24, 0},
         {ffs},
         500,
         501,
         "Documento troncato: oltre 32024 byte"},
    };
    for (const Case& c : cases) {
        ZtPgDocument doc(nullptr, c.limits);
        doc.Reset(parms_of(""));
        bool added = true;
        for (const std::string& t : c.texts) {
            // A text that starts with "-r" is an option, not a line. It is parsed into the
            // parameters the document already holds, and so must come before the lines it is to
            // act on. With "-r 2" the sixth line fills page 3 and is kept; it is the fourth page
            // that is refused.
            if (t.rfind("-r", 0) == 0) {
                doc.Parms()->parse(t);
                continue;
            }
            added = doc.AddText(t);
        }
        // Holds the answer for the last text alone, which is enough because a document that has
        // met its bound goes on refusing.
        EXPECT_EQ(added, c.message.empty()) << c.why;
        EXPECT_EQ(doc.Lines().size(), c.lines) << c.why;
        EXPECT_EQ(doc.Pages().size(), c.pages) << c.why;
        EXPECT_EQ(doc.LimitReached(), c.message) << c.why;
        if (!c.message.empty()) {
            EXPECT_FALSE(doc.AddText("dopo")) << c.why;  // nothing more is taken
            EXPECT_EQ(doc.Lines().size(), c.lines) << c.why;
        }
    }
}

TEST(ZtPgDocument, TellsTheListenerOfLinesAndPages) {
    ZtPgDocument doc;
    Recorder recorder(doc);
    doc.setListener(&recorder);
    doc.Reset(parms_of("-r 2"));
    doc.AddText("a\fb");
    doc.AddText("c");
    EXPECT_EQ(recorder.log, "P0 L0@0#0 P1 L1@1#0 L2@1#1 P2 ");
}

class ZtPgDocumentFile : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = dir.file(name);
        // Binary mode keeps CR, LF and NUL bytes as given. The stream is a temporary, closed at
        // the end of the statement, so the file is complete before a document opens it; a second
        // write to the same name replaces the first.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    test_support::temp_dir dir;
};

TEST_F(ZtPgDocumentFile, ReadsLines) {
    const std::string x1023(1023, 'x');
    const std::string x1024(1024, 'x');
    const std::string x1100(1100, 'x');
    const std::string x100000(100000, 'x');
    // 1048 lines of 1000 bytes, then a CR LF whose CR is the last byte of the first read chunk.
    std::string chunked;
    // 1048 lines of 1000 bytes and 575 more make 1048575 bytes, so the CR is byte 1048576, the
    // last of a 1 MiB chunk, and its LF opens the next. The CR must be held back until the next
    // byte is known, or it would stay in the text. The lines are 1048, the one cut by the chunk,
    // and "end": 1050.
    for (int i = 0; i < 1048; ++i) chunked += std::string(998, 'q') + "\r\n";
    chunked += std::string(575, 'q') + "\r\nend\n";
    struct Case {
        const char* why;
        std::string bytes;
        std::string lines;
        std::size_t count;
    } cases[] = {
        {"empty file", "", "", 0},
        {"last line without line end", "a\nb", "a|b", 2},
        {"CR LF", "a\r\nb\r\n", "a|b", 2},
        {"a lone CR is text", "a\rb\n\r", "a\rb|\r", 2},
        {"CR CR LF keeps one CR", "a\r\r\n", "a\r", 1},
        {"blank lines", "\n\n", "|", 2},
        {"1023 bytes are taken", x1023 + "\nb\n", x1023 + "|b", 2},
        {"1023 bytes with CR LF are taken", x1023 + "\r\nb", x1023 + "|b", 2},
        {"1023 bytes at the end are taken", "a\n" + x1023, "a|" + x1023, 2},
        // Long lines are taken whole, and so is everything after them.
        {"1024 bytes are taken", "a\n" + x1024 + "\nb\n", "a|" + x1024 + "|b", 3},
        {"1024 bytes at the end are taken", "a\n" + x1024, "a|" + x1024, 2},
        {"1100 bytes are taken", "a\n" + x1100 + "\r\nb\nc", "a|" + x1100 + "|b|c", 4},
        {"100000 bytes are taken", x100000 + "\nb\n\fc\n", x100000 + "|b||c", 4},
        {"a NUL cuts the line, not the file", std::string("ab\0cd\nef", 8), "ab|ef", 2},
        {"a form feed without line end", "\f", "|", 2},
        {"lines across read chunks", chunked, "", 1050},
    };
    for (const Case& c : cases) {
        ZtPgDocument doc;
        ASSERT_TRUE(doc.OpenFile(write("doc.prn", c.bytes), ZtParms())) << c.why;
        EXPECT_EQ(doc.ReadError(), "") << c.why;
        ASSERT_EQ(doc.Lines().size(), c.count) << c.why;
        // The long case is not compared as a whole: its last line shows that reading went on past
        // the chunk, and the search for CR shows that the split line end was recognised.
        if (c.count < 10) {
            EXPECT_EQ(texts(doc), c.lines) << c.why;
        } else {
            EXPECT_EQ(doc.Lines().back().text, "end") << c.why;
            for (const LineRecord& l : doc.Lines()) {
                ASSERT_EQ(l.text.find('\r'), std::string::npos) << c.why;
            }
        }
        // The first page opens with the first line, so an empty file opens without error and has
        // neither lines nor pages.
        EXPECT_EQ(doc.Pages().empty(), c.count == 0) << c.why;
    }
}

TEST_F(ZtPgDocumentFile, LinesPastTheBoundStopTheReadingWithAnError) {
    // The bound is that of a line from a document source; shortened here, so the files stay
    // small. A line of that many bytes is taken, one byte more stops the reading there, keeping
    // the lines before it and naming the file.
    EXPECT_EQ(ZtDocumentLimits{}.maxLineBytes, std::size_t{64} << 20);
    // The bound counts the text of the line without its CR LF: 5000 bytes and a CR LF are taken,
    // 5001 bytes are not. The case of 2 MiB passes the bound long before its line end has been
    // read.
    const std::size_t bound = 5000;
    const std::string at_bound(bound, 'y');
    const std::string past_bound(bound + 1, 'y');
    struct Case {
        const char* why;
        std::string bytes;
        std::size_t count;
        bool stopped;
    } cases[] = {
        {"a line at the bound, with CR LF", "a\n" + at_bound + "\r\nb\n", 3, false},
        {"a last line at the bound", "a\n" + at_bound, 2, false},
        {"a line past the bound", "a\nb\n" + past_bound + "\nc\n", 2, true},
        {"a line past the bound, across read chunks", "a\n" + std::string(2 << 20, 'z') + "\nc\n",
         1, true},
        {"a last line past the bound", "a\n" + past_bound, 1, true},
    };
    for (const Case& c : cases) {
        ZtPgDocument doc(nullptr, ZtDocumentLimits{bound});
        const std::string path = write("long.prn", c.bytes);
        // OpenFile still answers true when a line is too long, since the file did open and the
        // lines before it can be shown; only ReadError() tells that the document is cut short. The
        // number in its message is that of the last line kept.
        ASSERT_TRUE(doc.OpenFile(path, ZtParms())) << c.why;
        ASSERT_EQ(doc.Lines().size(), c.count) << c.why;
        EXPECT_EQ(doc.Lines()[0].text, "a") << c.why;
        if (c.stopped) {
            EXPECT_EQ(doc.ReadError(), "Riga troppo lunga in " + path +
                                           ": il documento si ferma alla riga " +
                                           std::to_string(c.count))
                << c.why;
        } else {
            EXPECT_EQ(doc.ReadError(), "") << c.why;
            EXPECT_EQ(doc.Lines()[1].text.size(), bound) << c.why;
        }
    }
}

TEST_F(ZtPgDocumentFile, TheViewersExampleUsesOnlyItsOwnControlCodes) {
    // examples/viewer.prn shows the viewer's codes (examples/report.prn is written for dolm):
    // every ESC in it is recognised, and it sets size, spacing and bold.
    ZtPgDocument doc;
    ASSERT_TRUE(doc.OpenFile(LORVIN_SOURCE_DIR "/examples/viewer.prn", ZtParms()));
    EXPECT_EQ(doc.ReadError(), "");
    EXPECT_EQ(doc.Pages().size(), 2u);
    std::vector<int> used;
    for (const LineRecord& line : doc.Lines()) {
        // The search moves on by one byte and not by the length of the code, so no ESC is passed
        // over. The codes recognised hold no ESC after their first byte, so none is counted twice.
        for (std::size_t at = line.text.find('\x1b'); at != std::string::npos;
             at = line.text.find('\x1b', at + 1)) {
            const ZtControlCode code =
                ZtPgDocument::ParseControlCode(std::string_view(line.text).substr(at));
            EXPECT_NE(code.code, ctlUnknown) << line.text.substr(at);
            used.push_back(code.code);
        }
    }
    for (int code : {ctlReset, ctlHeight, ctlSpacing, ctlBoldOn, ctlBoldOff, ctlPitch10, ctlPitch12,
                     ctlPitch15, ctlPitch17})
        EXPECT_NE(std::find(used.begin(), used.end(), code), used.end()) << code;
}

// A backslash ends a directory name in the title as a slash does, though on Linux it is an
// ordinary character of a file name: the title of "back\slash.prn" is "slash.prn", and a name that
// ends in a backslash leaves an empty title. Path() keeps the name as it was given.
TEST_F(ZtPgDocumentFile, OpensWithTitleAndParameterCopy) {
    struct Case {
        std::string name;
        std::string title;
    } cases[] = {
        {"plain.prn", "plain.prn"},
        {"back\\slash.prn", "slash.prn"},
        {"a\\b\\", ""},
    };
    for (const Case& c : cases) {
        ZtPgDocument doc;
        const std::string path = write(c.name, "line\n");
        ZtParms parms("RIDOVAZO");
        parms.parse("-r 5");
        ASSERT_TRUE(doc.OpenFile(path, parms));
        // Changes the caller's set after opening. The document must still answer 5 from its own
        // copy, with the section name copied too.
        parms.set("-r", "6");
        EXPECT_EQ(doc.Title(), c.title);
        EXPECT_EQ(doc.Path(), path);
        EXPECT_EQ(doc.LinesPerPage(), 5);
        ASSERT_NE(doc.Parms(), nullptr);
        EXPECT_EQ(doc.Parms()->value("-r"), "5");
        EXPECT_EQ(doc.Parms()->section(), "RIDOVAZO");
    }
}

TEST_F(ZtPgDocumentFile, ReopeningReplacesTheDocument) {
    ZtPgDocument doc;
    // The first file turns bold on and has two pages, so anything carried over from it would show
    // in the second: in the text, in the page table or in boldOn.
    ASSERT_TRUE(doc.OpenFile(write("one.prn",
                                   "\x1b"
                                   "E1\n2\f3\n"),
                             ZtParms()));
    ASSERT_TRUE(doc.OpenFile(write("two.prn", "only\n"), ZtParms()));
    EXPECT_EQ(texts(doc), "only");
    EXPECT_EQ(layout(doc), "0+1 | 0");
    EXPECT_EQ(doc.Pages()[0].boldOn, 0);
}

TEST_F(ZtPgDocumentFile, FilesThatCannotBeOpened) {
    // A directory is tried as well as an absent file: on Linux it can be opened for reading and
    // only the read fails, so without a check it could pass for an empty document.
    for (const std::string& path : {dir.file("absent.prn"), dir.path().string()}) {
        ZtPgDocument doc;
        EXPECT_FALSE(doc.OpenFile(path, ZtParms()));
        EXPECT_EQ(doc.OpenError(), "Impossibile aprire " + path);
        EXPECT_TRUE(doc.Lines().empty());
    }
}

}  // namespace

namespace {

// Real print files load with the counts a plain LF/FF count gives. Each line adds one line per
// form feed in it; a NUL byte cuts its line, so form feeds after it do not count.
TEST(ZtPgDocumentCorpus, RealPrintFilesLoadWithTheirPageAndLineCounts) {
    // Each file is loaded twice, with the default page length and with "-r 0". The line count is
    // the same both times, because a break by count adds no line, while a form feed does.
    const std::string root = LORVIN_DATA_DIR "/prn/";
    struct Case {
        const char* file;
        std::size_t lines;
        std::size_t pages66;  // default "-r"
        std::size_t pages0;   // "-r 0"
        const char* why;
    } cases[] = {
        {"dosprint/dr_000.prt", 508, 8, 1, "507 LF + an unended last line; 7 full pages + 46"},
        {"dosprint/pmmain_000.prt", 100, 2, 1, "99 LF + last line; all 140 FF follow a NUL"},
        {"dotprint/test1.KEYBCS2.prn", 3, 1, 1, "3 LF-ended lines"},
        {"dotprint/test2.KEYBCS2.prn", 172, 5, 5, "167 LF + last line + 4 FF; no page reaches 66"},
        {"dotprint/test3.KEYBCS2.prn", 61, 2, 2, "59 LF + last line + 1 FF"},
        {"dotprint/test4.ASCII.prn", 9, 1, 1, "9 LF-ended lines"},
        {"dotprint/test_Graphics_invoice.CP850.prn", 166, 3, 1,
         "166 LF; its 9 FF follow NUL-ended tab stops; 66 + 66 + 34"},
        {"timtools/1.prn", 58, 2, 2, "56 LF + last line + 1 FF"},
        {"timtools/20060829.prn", 17, 3, 3, "15 LF + 2 FF"},
        {"timtools/2a.prn", 11, 1, 1, "11 LF"},
        {"timtools/3.prn", 18, 2, 2, "17 LF + 1 FF"},
        {"timtools/6.prn", 40, 1, 1, "40 LF"},
        {"timtools/7.PRN", 127, 3, 2, "126 LF + 1 FF after line 126: a 66-line break, then the FF"},
    };
    for (const Case& c : cases) {
        const std::string path = root + c.file;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Stops at a file that was not read, which would otherwise appear further down as a wrong
        // count.
        ASSERT_FALSE(bytes.empty()) << path;
        // Files with a NUL are left out of the plain count, since it would include form feeds that
        // the document cuts away with the rest of their line.
        if (bytes.find('\0') == std::string::npos) {
            // Cross-check the reviewed numbers with a plain count.
            std::size_t lf = std::count(bytes.begin(), bytes.end(), '\n');
            std::size_t ff = std::count(bytes.begin(), bytes.end(), '\f');
            // The comparison adds 1 when the last byte is not a line feed, for a last line without
            // an end: 507 line feeds and no form feed give 508 lines in the first file. At 66 to a
            // page, these make 7 full pages and one of 46.
            EXPECT_EQ(c.lines, lf + ff + (bytes.back() != '\n')) << c.file;
            EXPECT_EQ(c.pages0, ff + 1) << c.file;
        }
        for (const char* r : {"", "-r 0"}) {
            ZtParms parms;
            parms.parse(r);
            ZtPgDocument doc;
            ASSERT_TRUE(doc.OpenFile(path, parms)) << path;
            EXPECT_EQ(doc.Lines().size(), c.lines) << c.file << ": " << c.why;
            // An empty option string has a NUL as its first character, so *r is false for the
            // default run and picks the count at 66 lines per page.
            EXPECT_EQ(doc.Pages().size(), *r ? c.pages0 : c.pages66) << c.file << ": " << c.why;
        }
    }
}

}  // namespace

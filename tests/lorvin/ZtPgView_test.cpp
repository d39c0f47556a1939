// The view's arithmetic and the drawing walks, without a display: tables of requests and the
// exact calls a recording canvas receives.
#include "lorvin/model/ZtPgView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lorvin/model/CheckedArray.h"
#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtPgCanvas.h"

namespace {

TEST(ZtPgView, ZoomFactorsAndPaintScale) {
    // 96 dpi: 1123 px wide = 16845 twips, 561 px high = 8415 twips.
    struct Case {
        ZoomValue zoom;
        double factor;
        double scale;
    } cases[] = {
        {zoomNone, 1.0, 1.0},
        {zoom75, 0.75, 0.75},
        {zoom50, 0.5, 0.5},
        {zoom25, 0.25, 0.25},
        {zoom125, 1.25, 1.25},
        {zoom400, 4.0, 4.0},
        {zoomFitWidth, 16845.0 / 16838, 1.0},
        {zoomFitPage, 8415.0 / 16838, 0.49},  // the height is the smaller fit
    };
    for (const Case& c : cases) {
        ZtPgView view(96, 96);
        view.SetZoom(c.zoom, 1123, 561);
        EXPECT_EQ(view.Zoom, c.zoom);
        EXPECT_DOUBLE_EQ(view.m_factor, c.factor) << c.zoom;
        EXPECT_DOUBLE_EQ(view.PaintScale(), c.scale) << c.zoom;
    }
    // A page made wider by its widest line: the width fit fits that line.
    ZtPgView wide(96, 96);
    wide.m_contentWidth = 2 * 16845;
    wide.SetZoom(zoomFitWidth, 1123, 561);
    EXPECT_DOUBLE_EQ(wide.m_factor, 0.5);
}

TEST(ZtPgView, VerticalRequests) {
    struct Case {
        int lines, top;
        ZtScroll request;
        int thumb;
        bool moved;
        int newTop;
    } cases[] = {
        {100, 50, ZtScroll::LineBack, 0, true, 49},
        {100, 50, ZtScroll::LineForward, 0, true, 51},
        {100, 50, ZtScroll::PageBack, 0, true, 40},
        {100, 50, ZtScroll::PageForward, 0, true, 60},
        {100, 50, ZtScroll::Thumb, 250, true, 25},
        {100, 50, ZtScroll::Thumb, 500, false, 50},  // same line: nothing happens
        {100, 50, ZtScroll::ToStart, 0, true, 0},
        {100, 50, ZtScroll::ToEnd, 0, true, 99},
        {100, 50, ZtScroll::Other, 0, false, 50},
        {100, 0, ZtScroll::LineBack, 0, false, 0},      // clamped at the first line
        {100, 95, ZtScroll::PageForward, 0, true, 99},  // clamped at the last line
        {100, 99, ZtScroll::LineForward, 0, false, 99},
        {0, 0, ZtScroll::LineForward, 0, false, 0},  // no lines: the top stays 0
        {0, 0, ZtScroll::ToEnd, 0, false, 0},
    };
    for (const Case& c : cases) {
        ZtPgView view(96, 96);
        view.m_top = c.top;
        EXPECT_EQ(view.VScroll(c.request, c.thumb, c.lines), c.moved)
            << c.top << "," << int(c.request);
        EXPECT_EQ(view.m_top, c.newTop) << c.top << "," << int(c.request);
        if (c.moved) {
            EXPECT_EQ(view.VBar.pos, dolm::mul_div(c.newTop, 1000, c.lines));
        }
    }
}

TEST(ZtPgView, HorizontalRequests) {
    // 480 px at 96 dpi = 7200 twips, at 50 % 14400 twips of the page: a page step. The position
    // runs from 0 to the page width less what shows, 16838 - 14400 = 2438.
    struct Case {
        int hpos;
        ZtScroll request;
        int thumb;
        int expected;
    } cases[] = {
        {1000, ZtScroll::LineBack, 0, 760}, {1000, ZtScroll::LineForward, 0, 1240},
        {0, ZtScroll::LineBack, 0, 0},      {2400, ZtScroll::LineForward, 0, 2438},
        {2000, ZtScroll::PageBack, 0, 0},   {0, ZtScroll::PageForward, 0, 2438},
        {500, ZtScroll::Thumb, 2000, 2000}, {500, ZtScroll::Thumb, 99999, 2438},
        {500, ZtScroll::ToStart, 0, 0},     {500, ZtScroll::ToEnd, 0, 2438},
        {500, ZtScroll::Other, 0, 500},
    };
    for (const Case& c : cases) {
        ZtPgView view(96, 96);
        view.SetZoom(zoom50, 480, 300);
        view.m_hpos = c.hpos;
        EXPECT_EQ(view.HScroll(c.request, c.thumb, 480), c.expected != c.hpos);
        EXPECT_EQ(view.m_hpos, c.expected) << c.hpos << "," << int(c.request);
    }
}

TEST(ZtPgView, ScrollBarsFollowTheWindowSize) {
    // After End in a 1000-line document, the proportional bar cannot show 999: the top line
    // moves to the line of thumb position 991.
    ZtPgView view(96, 96);
    view.m_top = 999;
    EXPECT_TRUE(view.UpdateScrollBars(500, 400, 1000));
    EXPECT_EQ(view.m_top, 991);
    EXPECT_EQ(view.VBar.pos, 991);
    EXPECT_EQ(view.VBar.page, 10);

    // The horizontal bar has room exactly when the page (or its widest line) is wider than what
    // shows; thumbMax is how far it moves.
    struct Case {
        ZoomValue zoom;
        int width;    // client pixels
        int content;  // the widest line, twips
        int hpos;
        int thumbMax;
        int newHpos;
    } cases[] = {
        {zoomNone, 500, 0, 0, 16838 - 7500, 0},         // 500 px = 7500 twips visible
        {zoomNone, 500, 0, 16000, 16838 - 7500, 9338},  // beyond the thumb's end
        {zoom50, 500, 0, 16000, 16838 - 15000, 1838},   // what shows is divided by the factor
        {zoom25, 500, 0, 16000, 0, 0},                  // the whole width shows: no room
        {zoomNone, 1200, 0, 0, 0, 0},                   // a window wider than the page
        {zoomNone, 1200, 20592, 0, 20592 - 18000, 0},   // ...but not than 143 columns
        {zoomFitWidth, 1200, 20592, 0, 0, 0},           // the width fit leaves no room
        {zoomFitWidth, 641, 0, 0, 0, 0},
        {zoomFitPage, 1200, 20592, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ZtPgView v(96, 96);
        v.m_contentWidth = c.content;
        v.SetZoom(c.zoom, c.width, 400);
        v.m_hpos = c.hpos;
        v.UpdateScrollBars(c.width, 400, 10);
        EXPECT_EQ(v.HBar.thumbMax(), c.thumbMax) << c.zoom << " " << c.width;
        EXPECT_EQ(v.m_hpos, c.newHpos) << c.zoom;
        EXPECT_EQ(v.HBar.pos, c.newHpos) << c.zoom;
    }
}

TEST(ZtPgView, PageNavigation) {
    // Pages start at lines 0, 66 and 132; "lines" says whether the last page has lines yet.
    const std::vector<int> first = {0, 66, 132};
    struct Case {
        int lines, top, kind;
        bool moved;
        int newTop;
    } cases[] = {
        {140, 0, goFirst, false, 0},    {140, 0, goPrevious, false, 0},
        {140, 0, goNext, true, 66},     {140, 0, goLast, true, 132},
        {140, 70, goPrevious, true, 0},  // from the middle of a page: the page before
        {140, 70, goFirst, true, 0},    {140, 70, goNext, true, 132},
        {140, 132, goNext, false, 132}, {140, 132, goLast, false, 132},
        {132, 10, goLast, false, 10},  // the last page has no lines yet
        {132, 10, goNext, true, 66},    {0, 0, goNext, false, 0},
    };
    for (const Case& c : cases) {
        ZtPgView view(96, 96);
        view.m_top = c.top;
        const int topPage = c.top >= 132 ? 2 : c.top >= 66 ? 1 : 0;
        EXPECT_EQ(view.GoPage(c.kind, c.lines, topPage, 3, [&](int p) { return first[p]; }),
                  c.moved)
            << c.top << " kind " << c.kind;
        EXPECT_EQ(view.m_top, c.newTop);
    }
}

TEST(ZtPgView, FontsZoomButtonsTabsAndPrintRange) {
    // Fonts and cells: lorvin's sizes by pitch (12, 10, 8, 7, 6 points), dolm's three quarters
    // of the spacing at every pitch; cells of 1440 twips divided by the pitch.
    for (int code = 2; code <= 6; ++code) {
        const int points[] = {12, 10, 8, 7, 6};
        const int cells[] = {144, 120, 96, 84, 72};
        PageRecord state;
        state.pitchSet = 1;
        state.pitchCode = static_cast<std::uint8_t>(code);
        state.spacingTwips = 240;
        EXPECT_EQ(ZtFontTwips(ZtCodes::lorvin, state), points[code - 2] * 20);
        EXPECT_EQ(ZtFontTwips(ZtCodes::dolm, state), 180);
        EXPECT_EQ(ZtCellTwips(state), cells[code - 2]);
    }
    PageRecord high;
    high.heightSet = 1;
    high.heightTwips = 250;
    EXPECT_EQ(ZtFontTwips(ZtCodes::lorvin, high), 250);
    EXPECT_EQ(ZtCellTwips(high), 150);

    EXPECT_EQ(ZtTabSpaces(0), 8);
    EXPECT_EQ(ZtTabSpaces(5), 3);
    EXPECT_EQ(ZtTabSpaces(16), 8);

    // The zoom buttons step through 25 % to 400 %; from a fit, to the step beyond its factor.
    struct Step {
        double factor;
        ZoomValue in, out;
    } steps[] = {
        {0.25, zoom50, zoom25},    {0.5, zoom75, zoom25},    {1.0, zoom125, zoom75},
        {1.25, zoom150, zoomNone}, {2.0, zoom300, zoom150},  {4.0, zoom400, zoom300},
        {0.62, zoom75, zoom50},    {0.998, zoom125, zoom75}, {1.06, zoom125, zoomNone},
        {0.1, zoom25, zoom25},     {5.0, zoom400, zoom400},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(ZtZoomIn(s.factor), s.in) << s.factor;
        EXPECT_EQ(ZtZoomOut(s.factor), s.out) << s.factor;
    }

    struct Range {
        bool all;
        int from, to, first, last;
    } ranges[] = {
        {true, 2, 3, 1, 5}, {false, 2, 3, 2, 3}, {false, 0, 9, 1, 5}, {false, 5, 3, 5, 3}};
    for (const Range& r : ranges) {
        const ZtPageRange got = ZtPrintRange(r.all, r.from, r.to, 5);
        EXPECT_EQ(got.first, r.first);
        EXPECT_EQ(got.last, r.last);
    }
}

TEST(CheckedArray, GrowsByHundredAndRemovesInPlace) {
    CheckedArray<int*> array;
    std::vector<int> values(250);
    for (int& v : values) array.add(&v);
    EXPECT_EQ(array.count(), 250);
    EXPECT_EQ(array.capacity(), 300);
    array.remove(1);
    EXPECT_EQ(array.count(), 249);
    EXPECT_EQ(array[1], &values[2]);
    EXPECT_EQ(array[248], &values[249]);
    array.remove(249);  // at the count: nothing
    array.remove(-1);
    EXPECT_EQ(array.count(), 249);
    EXPECT_EQ(array.indexOf(&values[0]), 0);
    EXPECT_EQ(array.indexOf(&values[1]), -1);
}

// Records every canvas call: a font as its cell width and style, a run with its place.
class Recorder : public ZtScreenCanvas, public ZtPrintCanvas {
  public:
    std::vector<std::string> calls;
    const dolm::code_page* page = &dolm::windows_1252();
    const dolm::code_page& Page() const override { return *page; }
    void SetFont(const PageRecord& s) override {
        calls.push_back("font " + std::to_string(ZtCellTwips(s)) + (s.boldOn ? " bold" : "") +
                        (s.underlineOn ? " underline" : "") + (s.italicOn ? " italic" : ""));
    }
    void DrawText(int x, int y, std::string_view run) override {
        calls.push_back("text " + std::to_string(x) + "," + std::to_string(y) + " '" +
                        std::string(run) + "'");
    }
    void DrawBand(int y, int h, int right) override {
        calls.push_back("band " + std::to_string(y) + "+" + std::to_string(h) + " to " +
                        std::to_string(right));
    }
    void NewSheet() override { calls.push_back("sheet"); }
};

std::string Joined(const std::vector<std::string>& calls) {
    std::string out;
    for (const std::string& c : calls) out += c + "\n";
    return out;
}

PageRecord Reset() {
    PageRecord state;
    ZtPgDocument::ApplyControlCode(state, ctlReset, 0);
    return state;
}

// Every column lies in a cell of its pitch: 144 twips at 10 characters per inch, 120 at 12, 96
// at 15, 84 at 17, 72 at 20.
TEST(ZtDrawLine, RunsTabsAndCodesInCells) {
    const ZtCodes lorvin = ZtCodes::lorvin, dolm = ZtCodes::dolm;
    struct Case {
        ZtCodes codes;
        std::string line;
        const char* calls;
        int width;
    } cases[] = {
        {lorvin, "\tx", "text 0,0 '        '\ntext 1152,0 'x'\n", 9 * 144},  // TAB at 0: 8
        {lorvin, "abcde\tx", "text 0,0 'abcde'\ntext 720,0 '   '\ntext 1152,0 'x'\n", 9 * 144},
        // codes take no column; the font changes between runs
        {lorvin,
         "ab\x1b"
         "E\tc",
         "text 0,0 'ab'\nfont 144 bold\ntext 288,0 '      '\ntext 1152,0 'c'\n", 9 * 144},
        {lorvin, "\x1bP\x0fzz", "font 84\ntext 0,0 'zz'\n", 168},  // ESC P SI: 17 per inch
        {lorvin,
         "\x1b"
         "fs24x",
         "text 0,0 '?fs24x'\n", 6 * 144},                   // incomplete: "?" and text
        {lorvin, "a\x1b", "text 0,0 'a?'\n", 288},          // ESC at the end of the line
        {lorvin, "\x1bU1x", "text 0,0 '?U1x'\n", 4 * 144},  // not one of lorvin's
        // dolm's codes: underline, SI and DC2, unknown escapes as "???"
        {dolm, "ab\x1bU1cd\x1bU0", "text 0,0 'ab'\nfont 144 underline\ntext 288,0 'cd'\nfont 144\n",
         4 * 144},
        {dolm, "\x0fsmall\x12x", "font 84\ntext 0,0 'small'\nfont 144\ntext 420,0 'x'\n", 564},
        {dolm, "\x1bXq", "text 0,0 '???Xq'\n", 5 * 144},  // the byte after ESC read again
        {dolm,
         "\x1b"
         "Bx",
         "text 0,0 '???x'\n", 4 * 144},                 // a switch without its digit
        {dolm, "x\x1b", "text 0,0 'x???'\n", 4 * 144},  // the line's end after ESC
        {dolm, "a\rb\t|", "text 0,0 'ab'\ntext 288,0 '      '\ntext 1152,0 '|'\n", 9 * 144},
        {dolm,
         "\x1bM\x1b"
         "E\x1bI1i\x1b@n",
         "font 120\nfont 120 bold\nfont 120 bold italic\ntext 0,0 'i'\nfont 144\n"
         "text 120,0 'n'\n",
         264},
        {dolm,
         "\x1b"
         "fs240",
         "text 0,0 '???fs240'\n", 8 * 144},  // not one of dolm's
    };
    for (const Case& c : cases) {
        Recorder canvas;
        PageRecord state = Reset();
        const int width =
            ZtDrawLine(static_cast<ZtScreenCanvas&>(canvas), c.codes, c.line, state, 0);
        EXPECT_EQ(Joined(canvas.calls), c.calls) << c.line;
        EXPECT_EQ(width, c.width) << c.line;
        PageRecord again = Reset();
        EXPECT_EQ(ZtLineWidth(c.codes, c.line, again), c.width) << c.line;
        EXPECT_EQ(again, state) << c.line;
    }
}

TEST(ZtDrawLine, NothingRightOfTheWindowIsDrawn) {
    // The window ends at x 1440, ten columns at 10 per inch.
    const std::string part(1024, 'x');
    struct Case {
        std::string line;
        std::string calls;
    } cases[] = {
        {"abc\tdef", "text 0,0 'abc'\ntext 432,0 '     '\ntext 1152,0 'def'\n"},  // all of it
        // a run that starts at the edge still shows; nothing after it
        {"0123456789\x1b"
         "E0123456789\x1b"
         "Fz",
         "text 0,0 '0123456789'\nfont 144 bold\ntext 1440,0 '0123456789'\nfont 144\n"},
        // a line without TABs or codes: its first part only, not the whole line at once
        {part + part + part, "text 0,0 '" + part + "'\n"},
        // the codes beyond the window still set the state the next line starts with
        {part +
             "\x1b"
             "E" +
             part + "\x1bM",
         "text 0,0 '" + part + "'\nfont 120 bold\n"},
    };
    for (const Case& c : cases) {
        Recorder canvas;
        PageRecord state = Reset();
        ZtDrawLine(static_cast<ZtScreenCanvas&>(canvas), ZtCodes::lorvin, c.line, state, 0, 1440);
        EXPECT_EQ(Joined(canvas.calls), c.calls) << c.line.substr(0, 40);
    }
    // What is not drawn is still measured.
    PageRecord state = Reset();
    Recorder canvas;
    EXPECT_EQ(ZtDrawLine(static_cast<ZtScreenCanvas&>(canvas), ZtCodes::lorvin, part + part, state,
                         0, 1440),
              2048 * 144);
}

TEST(ZtDrawLine, ColumnsAndPlaces) {
    // "ab" at 10 per inch, then "cd" at 15: edges 0, 144, 288, 384; the line ends at 480.
    const std::string line = "ab\x1bgcd";
    const PageRecord state = Reset();
    const int x[] = {0, 144, 288, 384, 480, 576, 672};
    for (int column = 0; column < 7; ++column)
        EXPECT_EQ(ZtColumnX(ZtCodes::lorvin, line, state, column), x[column]) << column;
    struct Case {
        int x;
        bool edge;
        int column;
    } cases[] = {
        {-5, false, 0}, {0, false, 0},   {143, false, 0}, {300, false, 2}, {300, true, 2},
        {340, true, 3}, {479, false, 3}, {700, false, 6}, {700, true, 6},  {740, true, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZtColumnAt(ZtCodes::lorvin, line, state, c.x, c.edge), c.column)
            << c.x << (c.edge ? " edge" : "");
    // What shows, one byte a column, whatever the state.
    EXPECT_EQ(ZtShownText(ZtCodes::lorvin,
                          "a\tb\x1b"
                          "Ec\x1bZ"),
              "a       bc?Z");
    EXPECT_EQ(ZtShownText(ZtCodes::dolm, "a\tb\x1bU1c\x1bZ\x0f\r"), "a       bc???Z");
}

// In UTF-8 a TAB counts the cells before it, not the bytes, and runs are cut between characters.
TEST(ZtDrawLine, Utf8CountsCells) {
    const std::string part(1023, 'x');
    struct Case {
        std::string line;
        std::string calls;
    } cases[] = {
        {"\xC3\xA8\tx", "text 0,0 '\xC3\xA8'\ntext 144,0 '       '\ntext 1152,0 'x'\n"},
        // wide characters take two cells each
        {"\xE4\xB8\xAD\xE6\x96\x87\tx",
         "text 0,0 '\xE4\xB8\xAD\xE6\x96\x87'\ntext 576,0 '    '\ntext 1152,0 'x'\n"},
        // a combining mark joins the cell of its base
        {"e\xCC\x81\tx", "text 0,0 'e\xCC\x81'\ntext 144,0 '       '\ntext 1152,0 'x'\n"},
        // an ill-formed part is one cell; the ESC that cuts a sequence short keeps its meaning
        {"\xE2\x94\tx", "text 0,0 '\xE2\x94'\ntext 144,0 '       '\ntext 1152,0 'x'\n"},
        {"\xE2\x1b"
         "E\xF0\x9F\tx",
         "text 0,0 '\xE2'\nfont 144 bold\ntext 144,0 '\xF0\x9F'\ntext 288,0 '      '\n"
         "text 1152,0 'x'\n"},
        // a long run's parts end between characters, a mark kept with its base
        {part + "\xC3\xA8\xC3\xA8y",
         "text 0,0 '" + part + "\xC3\xA8'\ntext 147456,0 '\xC3\xA8y'\n"},
        {part + "x\xCC\x81y", "text 0,0 '" + part + "x\xCC\x81'\ntext 147456,0 'y'\n"},
    };
    for (const Case& c : cases) {
        Recorder canvas;
        canvas.page = dolm::find_code_page("65001");
        PageRecord state = Reset();
        ZtDrawLine(static_cast<ZtScreenCanvas&>(canvas), ZtCodes::lorvin, c.line, state, 0);
        EXPECT_EQ(Joined(canvas.calls), c.calls) << c.line.substr(0, 40);
    }
    // Columns and the bytes of a range of cells: "è", a wide "中", then "x".
    const dolm::code_page& utf8 = *dolm::find_code_page("65001");
    const std::string line =
        "\xC3\xA8\xE4\xB8\xAD"
        "x";
    EXPECT_EQ(ZtColumnX(ZtCodes::lorvin, line, Reset(), 3, utf8), 3 * 144);
    EXPECT_EQ(ZtColumnAt(ZtCodes::lorvin, line, Reset(), 2 * 144 + 10, false, utf8), 2);
    EXPECT_EQ(ZtCellOffset(line, utf8, 1), 2u);
    EXPECT_EQ(ZtCellOffset(line, utf8, 2), 2u);  // the wide character is not cut
    EXPECT_EQ(ZtCellOffset(line, utf8, 3), 5u);
    EXPECT_EQ(ZtCellOffset("e\xCC\x81z", utf8, 1), 3u);  // its mark goes with the "e"
}

std::unique_ptr<ZtPgDocument> Document(const char* options, const std::vector<std::string>& lines,
                                       ZtCodes codes = ZtCodes::lorvin) {
    auto doc = std::make_unique<ZtPgDocument>();
    auto parms = std::make_unique<ZtParms>();
    parms->parse(options);
    doc->SetCodes(codes);
    doc->Reset(std::move(parms));
    for (const std::string& l : lines) doc->AddText(l);
    return doc;
}

TEST(ZtShownLines, ReplayFromThePageStartAndBandsBetweenPages) {
    // Two lines per page; line 1 turns bold on; line 3 sets a spacing of 480 twips for what
    // follows.
    auto doc = Document("-r 2", {"a",
                                 "\x1b"
                                 "Eb",
                                 "c", "\x1bil480d", "e"});
    const std::vector<ZtShownLine> lines = ZtShownLines(*doc, 1, 100000, 100);
    ASSERT_EQ(lines.size(), 4u);
    Recorder canvas;
    EXPECT_EQ(ZtPaintLines(canvas, ZtCodes::lorvin, lines, 20000), 144);
    EXPECT_EQ(Joined(canvas.calls),
              "font 144\n"
              "font 144 bold\n"  // the code on the top line itself applies before 'b'
              "text 0,0 'b'\n"
              "band 240+240 to 20000\n"  // the band between pages one line high
              "font 144 bold\n"
              "text 0,480 'c'\n"
              "font 144 bold\n"
              "font 144 bold\n"
              "text 0,720 'd'\n"
              "band 1200+480 to 20000\n"
              "font 144 bold\n"
              "text 0,1680 'e'\n");

    // From the middle of page 2: its state comes from the page record and the lines before the
    // top; the walk stops below the bottom (line 4 would lie at 960).
    const std::vector<ZtShownLine> half = ZtShownLines(*doc, 3, 500, 100);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(half[0].state.boldOn, 1);

    // A spacing of 0 stacks every line on y 0: the walk ends after `most` lines instead of going
    // through the whole document.
    auto stacked = Document("-il 0 -r 0", std::vector<std::string>(20000, "x"));
    EXPECT_EQ(ZtShownLines(*stacked, 0, 20, 21).size(), 21u);
}

// A byte order mark that starts a UTF-8 document is not drawn; one further on is text (a
// character of no width), as is the mark in Windows-1252.
TEST(ZtShownLines, Utf8ByteOrderMarkAtTheStartIsSkipped) {
    auto doc = Document("", {"\xEF\xBB\xBF"
                             "a",
                             "\xEF\xBB\xBF"
                             "b"});
    for (const char* number : {"65001", "1252"}) {
        Recorder canvas;
        canvas.page = dolm::find_code_page(number);
        ZtPaintLines(canvas, ZtCodes::lorvin, ZtShownLines(*doc, 0, 100000, 10, *canvas.page),
                     20000);
        EXPECT_EQ(Joined(canvas.calls), std::string("font 144\ntext 0,0 '") +
                                            (canvas.page->utf8 ? "" : "\xEF\xBB\xBF") +
                                            "a'\nfont 144\ntext 0,240 '\xEF\xBB\xBF"
                                            "b'\n")
            << number;
    }
}

TEST(ZtPrintDocument, PagesStartWithTheirStoredState) {
    auto doc = Document("-r 2", {"\x1bM"
                                 "a",
                                 "b",
                                 "\x1b"
                                 "Ec\td",
                                 "e", "f", "g"});  // page 4: empty
    struct Case {
        int first, last;
        const char* calls;
    } cases[] = {
        {1, 3,
         "page 1\nfont 144\nfont 120\ntext 0,240 'a'\ntext 0,480 'b'\n"
         "page 2\nsheet\nfont 120\nfont 120 bold\ntext 0,240 'c'\ntext 120,240 '       '\n"
         "text 960,240 'd'\ntext 0,480 'e'\n"
         "page 3\nsheet\nfont 120 bold\ntext 0,240 'f'\ntext 0,480 'g'\n"},
        // a last page without lines is an empty sheet
        {3, 4,
         "page 3\nfont 120 bold\ntext 0,240 'f'\ntext 0,480 'g'\npage 4\nsheet\nfont 120 bold\n"},
        // from page 2: pitch 12 set on page 1 applies
        {2, 2,
         "page 2\nfont 120\nfont 120 bold\ntext 0,240 'c'\ntext 120,240 '       '\n"
         "text 960,240 'd'\ntext 0,480 'e'\n"},
        {3, 2, ""},  // a range that starts after it ends prints nothing
    };
    for (const Case& c : cases) {
        Recorder canvas;
        ZtPrintDocument(canvas, *doc, c.first, c.last,
                        [&](int n) { canvas.calls.push_back("page " + std::to_string(n)); });
        EXPECT_EQ(Joined(canvas.calls), c.calls) << c.first << ".." << c.last;
    }
    // The room they take: the widest line (9 columns at 12 per inch) and the deepest page.
    const ZtPrintExtent extent = ZtMeasurePages(*doc, 1, 4);
    EXPECT_EQ(extent.width, 9 * 120);
    EXPECT_EQ(extent.height, 480 + 60);
}

}  // namespace

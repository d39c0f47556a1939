// The page printer's calls on a recording device: geometry, fill orders, sheets, fit, fonts,
// runs, background bitmaps, failures and what they release.
#include "dolm/render/gdi_printer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "dolm/platform/errors.h"
#include "dolm/render/interpreter.h"
#include "tests/render/recording_device.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using dolm::document_layout;
using dolm::gdi_printer;
using dolm::text_style;
using test_support::recording_device;

// The printer on a recording device (8 x 11 inches at 600 dpi: 11520 x 15840 twips).
struct fixture {
    std::istringstream in;
    std::ostringstream out;
    // Members are initialised in the order they are declared, so both streams must stay above the
    // client that is built on them.
    dolm::local_client client{in, out};
    recording_device dc;
    // Tests change the layout before they call print_pages() or interpret(), since each of these
    // hands it to a new printer. Left alone it gives one cell per sheet with cell margins of 360
    // twips.
    document_layout layout;

    // Returns the device's own log by reference, so a test can also erase lines from it before
    // comparing.
    std::vector<std::string>& log() { return dc.state().log; }

    // Pages of one line each, with the given text.
    void print_pages(int pages, const std::string& text = "x") {
        // Drives the printer directly in the order it is used: document, page, line, text, and
        // then the ends in reverse. Page numbers start at 1. The printer is local, so it is
        // destroyed before the caller looks at the log.
        gdi_printer printer(dc, client, layout);
        printer.begin_document();
        for (int p = 1; p <= pages; ++p) {
            printer.begin_page(static_cast<unsigned>(p));
            printer.begin_line(1);
            printer.print_text(text, text_style{});
            printer.end_line();
            printer.end_page();
        }
        printer.end_document();
    }

    // Runs the interpreter over `document` with a fresh printer.
    void interpret(const std::string& document) {
        // Takes the path through the interpreter, which decides when documents, pages and lines
        // begin. If a call throws, the local printer is destroyed while the exception leaves, so a
        // later expect_released() also covers clean-up on failure.
        gdi_printer printer(dc, client, layout);
        std::istringstream input(document);
        dolm::interpret(printer, input, 66);
    }

    // Nothing made by the printer is left: fonts, bitmaps, memory devices, selections.
    void expect_released() {
        // May be called while a printer is still alive, and then it shows that resources are given
        // back after each use and not just in the destructor.
        EXPECT_TRUE(dc.state().fonts.empty());
        EXPECT_TRUE(dc.state().bitmaps.empty());
        EXPECT_EQ(dc.state().memory_devices, 0);
        // The stock font must be selected again, because GDI does not allow a font to be deleted
        // properly while a device context still has it selected.
        EXPECT_EQ(dc.selected(), recording_device::stock_font);
    }
};

// The first letter of a fill order gives the edge from which the quick direction starts, the
// second the edge for the slow one. fill_lt runs from the left along the top row and then the
// bottom row; fill_tl runs from the top down the left column and then the right one.
TEST(GdiPrinter, FillOrdersVisitTheCellsOfTwoByTwo) {
    // Cells of 5760 x 7920 twips, no margins: the window origin names the cell.
    const std::string tl = "SetWindowOrg(0,0)", tr = "SetWindowOrg(-5760,0)",
                      bl = "SetWindowOrg(0,-7920)", br = "SetWindowOrg(-5760,-7920)";
    struct row {
        dolm::fill_type fill;
        std::vector<std::string> cells;
    };
    const row rows[] = {
        {dolm::fill_lt, {tl, tr, bl, br}}, {dolm::fill_tl, {tl, bl, tr, br}},
        {dolm::fill_rt, {tr, tl, br, bl}}, {dolm::fill_tr, {tr, br, tl, bl}},
        {dolm::fill_lb, {bl, br, tl, tr}}, {dolm::fill_bl, {bl, tl, br, tr}},
        {dolm::fill_rb, {br, bl, tr, tl}}, {dolm::fill_br, {br, tr, bl, tl}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fill);
        // The log grows with each call, so each order gets its own fixture.
        fixture f;
        f.layout.cols = f.layout.rows = 2;
        f.layout.fill = r.fill;
        // Clears the default cell margins, which would otherwise be added to each window origin
        // and hide the plain cell corners.
        f.layout.cell_margins = {};
        f.print_pages(5);
        std::vector<std::string> expected = r.cells;
        expected.push_back(r.cells[0]);  // the fifth page opens a sheet on the first cell
        EXPECT_EQ(f.dc.state().lines("SetWindowOrg"), expected);
        // Five pages on four cells need two sheets. The second has just one cell in use, so its
        // EndPage comes from the end of the document and not from a full sheet.
        EXPECT_EQ(f.dc.state().lines("StartPage").size(), 2u);
        EXPECT_EQ(f.dc.state().lines("EndPage").size(), 2u);
    }
}

// Compares the whole sequence of job, sheet and cell calls, not just their number, so a sheet that
// is closed late or a mapping that is set too early shows up.
TEST(GdiPrinter, SheetsStartWhenTheCellsAreUsedUp) {
    fixture f;
    f.layout.cols = 2;
    f.print_pages(3, "");
    // The mapping is expected again after each StartPage. It lays 11520 twips over 4800 pixels and
    // 15840 over 6600, which is 2.4 twips per pixel in both directions.
    const std::vector<std::string> sheet = {
        "StartPage", "SetMapMode(8)", "SetWindowExt(11520,15840)", "SetViewportExt(4800,6600)"};
    // StartDoc stands outside the repeated sheet lines because one job holds both sheets.
    std::vector<std::string> expected = {"StartDoc(dolm)"};
    expected.insert(expected.end(), sheet.begin(), sheet.end());
    // Cells of 5760 twips, cell margins 360: page 1 left, page 2 right, page 3 on sheet 2.
    expected.insert(expected.end(),
                    {"SetWindowOrg(-360,-360)", "SetWindowOrg(-6120,-360)", "EndPage"});
    expected.insert(expected.end(), sheet.begin(), sheet.end());
    expected.insert(expected.end(), {"SetWindowOrg(-360,-360)", "EndPage", "EndDoc"});
    // Removes the text drawing from the log itself, matching by prefix since the recorded lines
    // carry arguments. What stays is the job, the sheets, their mapping and the cell origins.
    std::erase_if(f.log(), [](const std::string& line) {
        for (const char* drawing :
             {"CreateFont", "SelectObject", "SetBkMode", "SetTextAlign", "TextOut", "DeleteObject"})
            if (line.starts_with(drawing)) return true;
        return false;
    });
    EXPECT_EQ(f.log(), expected);
}

TEST(GdiPrinter, ThreePagesOnTwoByTwoMakeOneSheetEndedByTheDocument) {
    fixture f;
    f.layout.cols = f.layout.rows = 2;
    f.print_pages(3);
    EXPECT_EQ(f.dc.state().lines("StartPage").size(), 1u);
    EXPECT_EQ(f.dc.state().lines("SetWindowOrg").size(), 3u);
    // Stops the test on a short log, where size() - 2 would wrap round to a huge index.
    ASSERT_GE(f.log().size(), 2u);
    EXPECT_EQ(f.log()[f.log().size() - 2], "EndPage");
    EXPECT_EQ(f.log().back(), "EndDoc");
}

// A job must not be opened just because a printer exists or an empty input was read; otherwise an
// empty document would leave an empty job behind.
TEST(GdiPrinter, EmptyDocumentStartsNoJobAndTheConstructorDrawsNothing) {
    fixture f;
    f.interpret("");
    EXPECT_TRUE(f.log().empty());
}

TEST(GdiPrinter, FitDerivesCharacterWidthAndLineHeightFromTheCell) {
    struct row {
        std::uint32_t fit_cols, fit_rows, cell_margin;
        std::string font;  // CreateFont(height,width,...) of a 10 cpi run
        std::string text;  // TextOut of the first line
    };
    // Column width and line height are divided with truncation: 11520 / 100 gives 115 and 15840 /
    // 50 gives 316. The font height is 3/4 of the line height, rounded to nearest: 229 gives
    // 171.75 and so 172. It is negative because GDI then takes it as character height without the
    // internal leading. The first line is drawn one line height down. A fit of 0 keeps 144 by 240
    // twips.
    const row rows[] = {
        // Text area 11520 x 15840 = 80 x 144 by 66 x 240.
        {80, 66, 0, "CreateFont(-180,144,400,0,0,49)", "TextOut(0,240) x"},
        {100, 50, 0, "CreateFont(-237,115,400,0,0,49)", "TextOut(0,316) x"},
        // Cell margins of 360 leave 10800 x 15120.
        {80, 66, 360, "CreateFont(-172,135,400,0,0,49)", "TextOut(0,229) x"},
        {0, 0, 360, "CreateFont(-180,144,400,0,0,49)", "TextOut(0,240) x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.font);
        fixture f;
        f.layout.fit_cols = r.fit_cols;
        f.layout.fit_rows = r.fit_rows;
        f.layout.cell_margins = {r.cell_margin, r.cell_margin, r.cell_margin, r.cell_margin};
        f.print_pages(1);
        // Comparing with a list of one also proves that a page with a single run makes a single
        // font.
        EXPECT_EQ(f.dc.state().lines("CreateFont"), std::vector<std::string>{r.font});
        EXPECT_EQ(f.dc.state().lines("TextOut"), std::vector<std::string>{r.text});
    }
}

TEST(GdiPrinter, UnequalMarginsPlaceEachCellAndSizeItsText) {
    // Page margins t:r:b:l 100:200:300:400 and cell margins 10:20:30:40 on 2 x 2 cells: cells of
    // (11520 - 400 - 200) / 2 = 5460 by (15840 - 100 - 300) / 2 = 7720 twips, each text area
    // 5460 - 40 - 20 = 5400 by 7720 - 10 - 30 = 7680.
    struct row {
        std::uint32_t fit_cols, fit_rows;
        std::string font;  // of a 10 cpi run
        std::string text;  // the first line of each cell
    };
    const row rows[] = {
        {0, 0, "CreateFont(-180,144,400,0,0,49)", "TextOut(0,240) x"},
        // 5400 / 80 = 67 and 7680 / 66 = 116 (truncated); the font is 3/4 of 116 high.
        {80, 66, "CreateFont(-87,67,400,0,0,49)", "TextOut(0,116) x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.font);
        fixture f;
        f.layout.cols = f.layout.rows = 2;
        // The four values are in the order top, right, bottom, left, and they all differ, so a
        // swapped pair would change the expected numbers.
        f.layout.margins = {100, 200, 300, 400};
        f.layout.cell_margins = {10, 20, 30, 40};
        f.layout.fit_cols = r.fit_cols;
        f.layout.fit_rows = r.fit_rows;
        f.print_pages(4);
        // The first text area starts at 400 + 40 = 440 across and 100 + 10 = 110 down; the next
        // cells add 5460 or 7720, giving 5900 and 7830. The origin is negative so that a cell can
        // draw from (0,0) and still land at its own place on the sheet.
        EXPECT_EQ(
            f.dc.state().lines("SetWindowOrg"),
            (std::vector<std::string>{"SetWindowOrg(-440,-110)", "SetWindowOrg(-5900,-110)",
                                      "SetWindowOrg(-440,-7830)", "SetWindowOrg(-5900,-7830)"}));
        // Four equal entries, one per cell: the font and the text position are relative to the
        // cell and do not depend on which one it is.
        EXPECT_EQ(f.dc.state().lines("CreateFont"), std::vector<std::string>(4, r.font));
        EXPECT_EQ(f.dc.state().lines("TextOut"), std::vector<std::string>(4, r.text));
    }
}

// Pitch changes just the width of the font and the attributes just their own arguments; the height
// stays at 180 throughout, so lines of mixed styles share one spacing.
TEST(GdiPrinter, FontsFollowPitchAndAttributes) {
    struct row {
        text_style style;
        std::string font;
    };
    text_style bold, italic, underline, all;
    bold.bold = 1;
    italic.italic = 1;
    underline.underline = 1;
    all.cpi = 17, all.bold = all.italic = all.underline = 1;
    // The width is 1440 twips divided by the pitch and truncated: 1440 / 12 = 120, and 1440 / 17 =
    // 84.7 becomes 84. Bold raises the weight from 400 to 700, and the next two arguments are the
    // italic and underline flags.
    const row rows[] = {
        {{10}, "CreateFont(-180,144,400,0,0,49)"},   {{12}, "CreateFont(-180,120,400,0,0,49)"},
        {{15}, "CreateFont(-180,96,400,0,0,49)"},    {{17}, "CreateFont(-180,84,400,0,0,49)"},
        {{20}, "CreateFont(-180,72,400,0,0,49)"},    {bold, "CreateFont(-180,144,700,0,0,49)"},
        {italic, "CreateFont(-180,144,400,1,0,49)"}, {underline, "CreateFont(-180,144,400,0,1,49)"},
        {all, "CreateFont(-180,84,700,1,1,49)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.font);
        fixture f;
        gdi_printer printer(f.dc, f.client, f.layout);
        printer.begin_document();
        printer.begin_page(1);
        printer.begin_line(1);
        // The line is left open on purpose of the check below: the run's own calls are then the
        // last ones in the log.
        printer.print_text("abc", r.style);
        // One font per run: made, selected, used, deselected, deleted.
        const std::vector<std::string> expected = {r.font,
                                                   "SelectObject(100)",
                                                   "SetBkMode(1)",
                                                   "SetTextAlign(24)",
                                                   "TextOut(0,240) abc",
                                                   "SelectObject(1)",
                                                   "DeleteObject(100)"};
        // Looks at the last seven entries, so the job and sheet calls before them do not matter
        // here. The font is deselected before it is deleted, and that order must stay.
        EXPECT_EQ(std::vector<std::string>(f.log().end() - 7, f.log().end()), expected);
        f.expect_released();
    }
}

// The pen position is the sum of the widths already drawn on the line, each at its own pitch: 2 x
// 144 = 288, then 288 + 3 x 84 = 540. A new line puts it back to 0 and moves the baseline down by
// 240.
TEST(GdiPrinter, RunsAdvanceByTheirMeasuredWidth) {
    fixture f;
    gdi_printer printer(f.dc, f.client, f.layout);
    printer.begin_document();
    printer.begin_page(1);
    printer.begin_line(1);
    printer.print_text("ab", text_style{10});   // 2 x 144
    printer.print_text("cde", text_style{17});  // 3 x 84
    printer.print_text("f", text_style{12});
    printer.end_line();
    printer.begin_line(2);
    printer.print_text("g", text_style{20});
    EXPECT_EQ(f.dc.state().lines("TextOut"),
              (std::vector<std::string>{"TextOut(0,240) ab", "TextOut(288,240) cde",
                                        "TextOut(540,240) f", "TextOut(0,480) g"}));
}

// In a DOS code page, frame pieces, blocks and shades are drawn in the graphics face sized to
// the whole cell (a positive height: the line spacing), on the same baseline, each run of them
// apart from the text around it; the pen moves on without a gap. Italic does not slant them.
// In Windows-1252 the same bytes are letters and the run stays whole.
TEST(GdiPrinter, FramePiecesFillTheirCellsInTheGraphicsFace) {
    // Each case lists the fonts and text calls in order. At 17 cpi the positions are 2 x 84 = 168,
    // then 168 + 3 x 84 = 420, then 504; at 10 cpi they are 288, 720 and 864. The 866 case sets
    // all three attributes and shows that the graphics face keeps weight and underline while its
    // italic flag is 0.
    const struct {
        const char* page;
        text_style style;
        std::vector<std::string> expected;
    } cases[] = {
        {"437",
         text_style{17},
         {"CreateFont(-180,84,400,0,0,49)", "TextOut(0,240) ab",
          "CreateFont(240,84,400,0,0,49) graphics", "TextOut(168,240) \xC4\xC4\xB3",
          "CreateFont(-180,84,400,0,0,49)", "TextOut(420,240) c",
          "CreateFont(240,84,400,0,0,49) graphics", "TextOut(504,240) \xDB"}},
        {"866",
         text_style{10, true, true, true},
         {"CreateFont(-180,144,700,1,1,49)", "TextOut(0,240) ab",
          "CreateFont(240,144,700,0,1,49) graphics", "TextOut(288,240) \xC4\xC4\xB3",
          "CreateFont(-180,144,700,1,1,49)", "TextOut(720,240) c",
          "CreateFont(240,144,700,0,1,49) graphics", "TextOut(864,240) \xDB"}},
        {"1252",
         text_style{12},
         {"CreateFont(-180,120,400,0,0,49)",
          "TextOut(0,240) ab\xC4\xC4\xB3"
          "c\xDB"}},
    };
    for (const auto& c : cases) {
        fixture f;
        // The code page belongs to the device and must be set before the text is printed, since it
        // decides which bytes count as frame pieces.
        f.dc.set_text_page(*dolm::find_code_page(c.page));
        gdi_printer printer(f.dc, f.client, f.layout);
        printer.begin_document();
        printer.begin_page(1);
        printer.begin_line(1);
        // The literal is split because c is a hexadecimal digit: joined together, \xB3c would be
        // read as one escape and not as a frame piece followed by a letter.
        printer.print_text(
            "ab\xC4\xC4\xB3"
            "c\xDB",
            c.style);
        // Keeps the font and text calls in their logged order, which shows which face each piece
        // of text was drawn in.
        std::vector<std::string> drawn;
        for (const std::string& line : f.log())
            if (line.starts_with("CreateFont") || line.starts_with("TextOut"))
                drawn.push_back(line);
        EXPECT_EQ(drawn, c.expected) << c.page;
        f.expect_released();
    }
}

// Checks the size a bitmap gets, the scaling of the memory device it is copied from, and its place
// before the text, so that the text is drawn over it.
TEST(GdiPrinter, BitmapsAreDrawnInEveryCellBeforeItsText) {
    test_support::temp_dir dir;
    struct row {
        test_support::bmp_spec image;
        // The position is signed and relative to the cell's text area, so -50 starts the picture
        // above it.
        std::int32_t left, top;
        // A 0 means not given. With both 0 the natural size is used, with one the other follows in
        // proportion, and with both set the picture is stretched to exactly that size.
        std::uint32_t width, height;
        std::string blit;
        std::string memory_window;  // the memory device's window: natural size in twips
    };
    const test_support::bmp_spec at96{100, 50, 3780, 3780, false, nullptr};
    // Natural size comes from the density in pixels per metre: 3780 is about 96 dpi, so 100 pixels
    // are 100 x 1440 / 96 = 1500 twips, and 2835 is about 72 dpi, so they are 2000. A width of
    // 3000 alone doubles 1500 x 750 to 3000 x 1500; a height of 300 alone gives 600 x 300.
    const row rows[] = {
        // 100 x 50 pixels at 96 dpi: 1500 x 750 twips.
        {at96, 0, 0, 0, 0, "BitBlt(0,0,1500,750,100,0,0)", "mem.SetWindowExt(1500,750)"},
        {at96, 100, -50, 3000, 0, "StretchBlt(100,-50,3000,1500,100,0,0,1500,750)",
         "mem.SetWindowExt(1500,750)"},
        {at96, 0, 0, 0, 300, "StretchBlt(0,0,600,300,100,0,0,1500,750)",
         "mem.SetWindowExt(1500,750)"},
        {at96, 0, 0, 400, 100, "StretchBlt(0,0,400,100,100,0,0,1500,750)",
         "mem.SetWindowExt(1500,750)"},
        // 72 dpi.
        {{100, 50, 2835, 2835, false, nullptr},
         0,
         0,
         0,
         0,
         "BitBlt(0,0,2000,1000,100,0,0)",
         "mem.SetWindowExt(2000,1000)"},
        // No density: taken at 96 dpi.
        {{100, 50, 0, 0, false, nullptr},
         0,
         0,
         0,
         0,
         "BitBlt(0,0,1500,750,100,0,0)",
         "mem.SetWindowExt(1500,750)"},
        // Rows stored top-down: the size is the same.
        {{100, 50, 3780, 3780, true, nullptr},
         0,
         0,
         0,
         0,
         "BitBlt(0,0,1500,750,100,0,0)",
         "mem.SetWindowExt(1500,750)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.blit);
        const std::string file = dir.file("logo.bmp");
        test_support::write_file(file, test_support::make_bmp(r.image));
        fixture f;
        f.layout.cols = 2;
        f.layout.bitmaps.push_back({file, r.left, r.top, r.width, r.height});
        f.print_pages(2);
        // Six characters are enough to tell BitBlt from StretchBlt, and the same short prefix
        // serves again in the order check below.
        std::vector<std::string> blits = f.dc.state().lines(r.blit.substr(0, 6));
        // Bitmap ids count up per load; compare the first cell's and the second cell's calls.
        ASSERT_EQ(blits.size(), 2u);
        // Just the first call is compared in full, because the bitmap id in the second one
        // differs.
        EXPECT_EQ(blits[0], r.blit);
        // The memory device maps the bitmap's pixels to its natural size in twips, so the source
        // rectangle of the copy can be given in twips as well. It is set up once for each of the
        // two cells.
        EXPECT_EQ(f.dc.state().lines("mem.SetWindowExt"),
                  (std::vector<std::string>{r.memory_window, r.memory_window}));
        EXPECT_EQ(
            f.dc.state().lines("mem.SetViewportExt"),
            (std::vector<std::string>{"mem.SetViewportExt(100,50)", "mem.SetViewportExt(100,50)"}));
        // In each cell: origin, bitmap, then text.
        const std::vector<std::string>& log = f.log();
        // Reduces each call to its first six characters, which drops coordinates and ids and
        // leaves the bare order of the calls.
        std::vector<std::string> order;
        for (const std::string& line : log)
            if (line.starts_with("SetWindowOrg") || line.starts_with("BitBlt") ||
                line.starts_with("StretchBlt") || line.starts_with("TextOut"))
                order.push_back(line.substr(0, 6));
        EXPECT_EQ(order, (std::vector<std::string>{"SetWin", r.blit.substr(0, 6), "TextOu",
                                                   "SetWin", r.blit.substr(0, 6), "TextOu"}));
        f.expect_released();
    }
}

// Lets one call fail at a time and checks three things: the error names that call, it carries the
// device's code, and whatever was acquired before it has been released.
TEST(GdiPrinter, FailuresNameTheCallAndReleaseWhatTheyHeld) {
    test_support::temp_dir dir;
    const std::string file = dir.file("logo.bmp");
    test_support::write_file(file, test_support::make_bmp({}));
    struct row {
        std::string fail;     // the recorded call made to fail
        std::uint32_t width;  // of the bitmap: 0 = BitBlt, else StretchBlt
        std::string what;
    };
    // The first column is the name in the recording and the last the name in the error, and they
    // can differ, as with CreateFont. The prefix mem. picks the memory device's SelectObject, at
    // which point both a bitmap and a memory device are held; at the plain one a font has been
    // made but not yet selected.
    const row rows[] = {
        {"StartDoc", 0, "StartDoc failed"},
        {"StartPage", 0, "StartPage failed"},
        {"CreateFont", 0, "CreateFontIndirect failed"},
        {"SelectObject", 0, "SelectObject failed"},
        {"LoadImage", 0, "LoadImage failed"},
        {"CreateCompatibleDC", 0, "CreateCompatibleDC failed"},
        {"mem.SelectObject", 0, "SelectObject failed"},
        {"BitBlt", 0, "BitBlt failed"},
        {"StretchBlt", 500, "StretchBlt failed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fail);
        fixture f;
        // The 1 makes the first call of that name fail, so the failure comes at the earliest point
        // where the call is used.
        f.dc.state().fail_at[r.fail] = 1;
        // Any distinctive value would do here; the check on e.code() shows that it reaches the
        // exception unchanged.
        f.dc.state().error = 1453;
        f.layout.bitmaps.push_back({file, 0, 0, r.width, 0});
        // The font of a run is made after the bitmaps: let font failures meet the text.
        try {
            f.interpret("text\r\n");
            ADD_FAILURE() << "no error";
        } catch (const dolm::windows_error& e) {
            EXPECT_STREQ(e.what(), r.what.c_str());
            EXPECT_EQ(e.code(), 1453u);
        }
        // The printer is already gone here, destroyed as the exception left interpret(), so this
        // covers its destructor too.
        f.expect_released();
        EXPECT_TRUE(f.dc.state().lines("EndDoc").empty());  // the job stays for the caller
    }
}

// Each file breaks at a different step: opening it, reading its headers, or loading the image. The
// error must name that step and leave no bitmap or memory device behind.
TEST(GdiPrinter, BadBitmapFilesFailCleanly) {
    test_support::temp_dir dir;
    const std::string good = test_support::make_bmp({});
    struct row {
        std::string name;
        std::string bytes;  // "" with exists = false: no file at all
        bool exists;
        std::string what;
        std::uint32_t code;
    };
    // A BMP starts with a 14 byte file header and a 40 byte info header, so 53 bytes are one short
    // of the 54 and the read fails. The 60 bytes of x are long enough to be read, and so the file
    // gets as far as LoadImage, which refuses it.
    const row rows[] = {
        {"missing.bmp", "", false, "CreateFile failed", ENOENT},
        {"empty.bmp", "", true, "ReadFile failed", ENODATA},
        {"file-header-only.bmp", good.substr(0, 14), true, "ReadFile failed", ENODATA},
        {"53-bytes.bmp", good.substr(0, 53), true, "ReadFile failed", ENODATA},
        {"not-a-bmp.bmp", std::string(60, 'x'), true, "LoadImage failed", EINVAL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = dir.file(r.name);
        // The missing file is simply not written; the directory is new for this test, so nothing
        // of that name is there already.
        if (r.exists) test_support::write_file(file, r.bytes);
        fixture f;
        f.layout.bitmaps.push_back({file, 0, 0, 0, 0});
        try {
            f.print_pages(1);
            ADD_FAILURE() << "no error";
        } catch (const dolm::windows_error& e) {
            EXPECT_STREQ(e.what(), r.what.c_str());
            EXPECT_EQ(e.code(), r.code);
        }
        f.expect_released();
    }
}

// The constructor works out the cell sizes, so a layout that leaves no room must be refused there,
// before a job exists that would have to be cancelled.
TEST(GdiPrinter, LayoutsWithoutRoomAreRefusedBeforeAnyJob) {
    struct row {
        std::string name;
        // A plain function pointer is enough because the lambdas below capture nothing; each one
        // changes the default layout just as far as its case needs.
        void (*change)(document_layout&);
    };
    // The limits are met exactly or passed: 5760 + 5760 uses up the 11520 twips of width, 2880 +
    // 2880 uses up a cell of 5760, and 20000 rows or columns would leave each less than one twip.
    // The top margin of 4000000000 is so large that subtracting it from 15840 in unsigned 32 bit
    // arithmetic would wrap to a positive height.
    const row rows[] = {
        {"no columns", [](document_layout& l) { l.cols = 0; }},
        {"no rows", [](document_layout& l) { l.rows = 0; }},
        {"side margins fill the page",
         [](document_layout& l) { l.margins.left = l.margins.right = 5760; }},
        {"top margin past the page", [](document_layout& l) { l.margins.top = 4000000000u; }},
        {"more cells than twips", [](document_layout& l) { l.rows = 20000; }},
        {"cell margins fill the cell",
         [](document_layout& l) { l.cols = 2, l.cell_margins.left = l.cell_margins.right = 2880; }},
        {"cell margins past the cell", [](document_layout& l) { l.cell_margins.bottom = 20000; }},
        {"fit of more columns than twips", [](document_layout& l) { l.fit_cols = 20000; }},
        {"fit of more lines than twips", [](document_layout& l) { l.fit_rows = 20000; }},
        {"unknown fill order",
         [](document_layout& l) { l.fill = static_cast<dolm::fill_type>(8); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fixture f;
        r.change(f.layout);
        try {
            // Constructing the printer is the whole test: no page is begun, so the refusal has to
            // come from here.
            gdi_printer printer(f.dc, f.client, f.layout);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("layout non valido: ")) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos);
            // The message must be printable ASCII. A byte above 0x7F fails on either kind of char:
            // it is negative where char is signed and too large where it is not.
            for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
        }
        // An empty log shows that StartDoc was not reached.
        EXPECT_TRUE(f.log().empty());
    }
}

}  // namespace

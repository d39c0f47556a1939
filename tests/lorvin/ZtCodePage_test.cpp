// The viewer's code page: the setting, the characters of each page, and frames that join up on
// the screen and on paper.
#include "lorvin/ui/ZtCodePage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPrinter>
#include <string>

#include "lorvin/ui/ZtPgControl.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/dos_reports.h"
#include "tests/support/frame_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// LORVIN_CODEPAGE for one test, removed afterwards.
class PageSetting {
  public:
    explicit PageSetting(const char* value) { ::setenv("LORVIN_CODEPAGE", value, 1); }
    ~PageSetting() { ::unsetenv("LORVIN_CODEPAGE"); }
    PageSetting(const PageSetting&) = delete;
    PageSetting& operator=(const PageSetting&) = delete;
};

TEST(ViewerCodePage, UnknownValuesAreRefusedWithAMessage) {
    RecordedUi ui;
    {
        PageSetting setting("852x");
        EXPECT_FALSE(ZtCheckCodePage(nullptr));
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].first,
                  "LORVIN_CODEPAGE non valida: \"852x\" (valori ammessi: 1252, 437, 850, 852, "
                  "858, 866, 65001, utf-8)");
        EXPECT_EQ(ui.messages[0].second, "Errore");
    }
    for (const char* value : {"", "1252", "866"}) {
        PageSetting setting(value);
        EXPECT_TRUE(ZtCheckCodePage(nullptr)) << value;
    }
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ZtViewerCodePage().number, 1252);  // unset
}

TEST(ViewerCodePage, BytesBecomeThePagesCharacters) {
    const struct {
        const char* page;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        // Windows-1252 as the viewer always read it: undefined bytes stand for themselves.
        {"1252", "A\x80\x81\x9F\xE8\xFF", u"A\u20AC\u0081\u0178\u00E8\u00FF"},
        {"437", "\x82\x9B\xB3\xC4\xC9\xDB\xB0\xE1\xFF",
         u"\u00E9\u00A2\u2502\u2500\u2554\u2588\u2591\u00DF\u00A0"},
        {"850", "\x81\x84\x94\xE1\x9B\xCD\xD5", u"\u00FC\u00E4\u00F6\u00DF\u00F8\u2550\u0131"},
        {"852", "\x9F\xA7\xD8\xE7\xFD", u"\u010D\u017E\u011B\u0161\u0159"},
        {"858", "\xD5\x81\xC4", u"\u20AC\u00FC\u2500"},
        {"866", "\x80\xAF\xE0\xF0\xFC\xC4", u"\u0410\u043F\u0440\u0401\u2116\u2500"},
    };
    for (const auto& c : cases) {
        const dolm::code_page* page = dolm::find_code_page(c.page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(ZtDecode(c.bytes, *page).toStdU16String(), c.text) << c.page;
    }
    // Control bytes stay what they are.
    EXPECT_EQ(
        ZtDecode(std::string("\x01\x0C\x1B\x7F", 4), *dolm::find_code_page("437")).toStdU16String(),
        std::u16string(u"\u0001\u000C\u001B\u007F"));
}

// A box of code page 437 bytes, single or double lines, at a pitch (lorvin's ESC sequence).
std::string Box(const char* pitch, bool doubled) {
    const char* corners = doubled ? "\xC9\xBB\xC8\xBC" : "\xDA\xBF\xC0\xD9";
    const char across = doubled ? '\xCD' : '\xC4';
    const char down = doubled ? '\xBA' : '\xB3';
    std::string doc = std::string("\x1b") + pitch;
    doc += corners[0] + std::string(8, across) + corners[1] + "\n";
    for (int i = 0; i < 4; ++i) doc += down + std::string(8, ' ') + down + "\n";
    doc += corners[2] + std::string(8, across) + corners[3] + "\n";
    return doc;
}

test_support::gray_image Gray(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    test_support::gray_image image;
    image.width = gray.width();
    image.height = gray.height();
    for (int y = 0; y < gray.height(); ++y) {
        const uchar* row = gray.constScanLine(y);
        image.pixels.insert(image.pixels.end(), row, row + gray.width());
    }
    return image;
}

struct FrameCase {
    const char* pitch;  // ESC P: 10 cpi, ESC M: 12, ESC Q: 17
    bool doubled;
};
constexpr FrameCase kFrames[] = {{"P", false}, {"M", false}, {"Q", false},
                                 {"P", true},  {"M", true},  {"Q", true}};

std::string RunTool(const std::vector<std::string>& argv) {
    const test_support::process_result r = test_support::run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
    return r.out;
}

void PrintToPdf(ZtPgControl& control, const std::string& pdf) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setFullPage(true);
    control.PrintPages(printer, 1, static_cast<int>(control.Document().Pages().size()));
}

// On the screen and on paper the box's sides run unbroken from cell to cell and line to line,
// at every pitch; the printed text is the box's characters.
TEST(ViewerCodePage, FramesJoinOnTheScreenAndOnPaper) {
    RecordedUi ui;
    PageSetting setting("437");
    test_support::temp_dir dir;
    for (const FrameCase& c : kFrames) {
        const std::string name =
            std::string("ESC ") + c.pitch + (c.doubled ? " double: " : " single: ");
        test_support::write_file(dir.file("box.prn"), Box(c.pitch, c.doubled));
        ZtPgControl control;
        ASSERT_TRUE(control.OpenFile(dir.file("box.prn"), ZtParms()));

        control.resize(600, 400);
        QImage picture(control.viewport()->size(), QImage::Format_RGB32);
        picture.fill(Qt::white);
        control.viewport()->render(&picture);
        // At 17 cpi a double line is two strokes within a pixel or two: grey, not black, on the
        // screen. Anything clearly darker than the paper counts; a gap would be white.
        test_support::frame_runs runs = test_support::measure_frame(Gray(picture), 200);
        EXPECT_GT(runs.box_height, 40) << name;
        EXPECT_TRUE(test_support::frame_is_closed(runs))
            << name << "screen " << test_support::describe(runs);

        PrintToPdf(control, dir.file("box.pdf"));
        RunTool({"/usr/bin/pdftoppm", "-r", "200", "-gray", "-singlefile", dir.file("box.pdf"),
                 dir.file("box")});
        runs = test_support::measure_frame(
            test_support::read_pgm(test_support::read_file(dir.file("box.pgm"))));
        EXPECT_GT(runs.box_height, 100) << name;
        EXPECT_TRUE(test_support::frame_is_closed(runs))
            << name << "paper " << test_support::describe(runs);
        const std::string text = RunTool({"/usr/bin/pdftotext", dir.file("box.pdf"), "-"});
        EXPECT_NE(text.find(c.doubled ? "╔════════╗" : "┌────────┐"), std::string::npos) << text;
    }
}

// The two DOS reports of the corpus print with their frames and accents.
TEST(ViewerCodePage, DosReportsPrintWithFramesAndAccents) {
    RecordedUi ui;
    test_support::temp_dir dir;
    for (const test_support::dos_report& c : test_support::dos_reports()) {
        PageSetting setting(c.page);
        ZtPgControl control;
        ASSERT_TRUE(control.OpenFile(
            std::string(LORVIN_SOURCE_DIR) + "/tests/data/codepage/" + c.file, ZtParms()));
        const std::string pdf = dir.file("report.pdf");
        PrintToPdf(control, pdf);
        const std::string text = RunTool({"/usr/bin/pdftotext", pdf, "-"});
        for (const std::string& piece : c.expected)
            EXPECT_NE(text.find(piece), std::string::npos) << c.file << ": " << piece;
    }
}

}  // namespace

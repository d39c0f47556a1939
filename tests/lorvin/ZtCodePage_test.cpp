// The viewer's code page: the setting, the characters of each page, and frames that join up on
// the screen and on paper.
#include "lorvin/ui/ZtCodePage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPrinter>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lorvin/ui/ZtPgControl.h"
#include "tests/lorvin/ViewerTestSupport.h"
#include "tests/support/dos_reports.h"
#include "tests/support/frame_check.h"
#include "tests/support/pdf_check.h"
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
    for (const char* value : {"", "1252", "866", "65001", "UTF-8"}) {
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
        // UTF-8: one U+FFFD for each ill-formed part (E2 94, then FF), characters beyond the
        // basic plane as surrogate pairs.
        {"65001", "\xC3\xA8\xE2\x94x\xFF\xF0\x9F\x98\x80\xE4\xB8\xAD",
         u"\u00E8\uFFFDx\uFFFD\U0001F600\u4E2D"},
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

// UTF-8 (LORVIN_CODEPAGE=65001): every character keeps to its cells, so a report's columns
// line up on the screen and on paper whatever the script.

std::string Utf8Report() {
    return test_support::read_file(std::string(LORVIN_DATA_DIR) + "/codepage/report.UTF-8.prn");
}

// A Latin report in UTF-8, with TABs after accented letters, bold, curly quotes and the euro sign.
const std::string kLatin =
    "Citt\xC3\xA0\tQuantit\xC3\xA0\tPrezzo \xE2\x82\xAC\n"
    "Perch\xC3\xA9\t\x1b"
    "E12\x1b"
    "F\t\xE2\x80\x9C"
    "caff\xC3\xA8\xE2\x80\x9D 1,50 \xC2\xA7\n";

// The same text in Windows-1252 (every character of `utf8` is one of that page's).
std::string To1252(const std::string& utf8) {
    std::map<char32_t, char> bytes;
    for (int b = 0; b < 256; ++b) {
        const char32_t c = dolm::windows_1252().characters[static_cast<std::size_t>(b)];
        bytes[c != 0 ? c : static_cast<char32_t>(b)] = static_cast<char>(b);
    }
    std::string out;
    for (const char32_t c : QString::fromUtf8(utf8).toUcs4()) out += bytes.at(c);
    return out;
}

// A control made under LORVIN_CODEPAGE=page that shows `content`, from the file `name`.
std::unique_ptr<ZtPgControl> Showing(const char* page, test_support::temp_dir& dir,
                                     const std::string& name, const std::string& content) {
    PageSetting setting(page);
    test_support::write_file(dir.file(name), content);
    auto control = std::make_unique<ZtPgControl>();
    EXPECT_TRUE(control->OpenFile(dir.file(name), ZtParms()));
    return control;
}

QImage Screen(ZtPgControl& control) {
    control.resize(800, 400);
    control.show();  // lays the viewport out at that size (on the offscreen platform)
    QImage picture(control.viewport()->size(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    control.viewport()->render(&picture);
    return picture;
}

// The x of each stroke that runs down as far as the longest one (a frame's sides and rules).
std::vector<int> FullStrokes(const test_support::gray_image& image) {
    std::vector<int> longest(static_cast<std::size_t>(image.width), 0);
    for (int x = 0; x < image.width; ++x) {
        int run = 0;
        for (int y = 0; y < image.height; ++y) {
            run = image.at(x, y) < 128 ? run + 1 : 0;
            longest[static_cast<std::size_t>(x)] =
                std::max(longest[static_cast<std::size_t>(x)], run);
        }
    }
    const int most = *std::max_element(longest.begin(), longest.end());
    std::vector<int> strokes;
    for (int x = 0; x < image.width; ++x)
        if (longest[static_cast<std::size_t>(x)] >= most * 9 / 10 &&
            (x == 0 || longest[static_cast<std::size_t>(x - 1)] < most * 9 / 10))
            strokes.push_back(x);
    return strokes;
}

// The rightmost dark pixel between x `from` and `to` in rows y to y + h; -1 when none.
int RightmostInk(const test_support::gray_image& image, int from, int to, int y, int h) {
    int right = -1;
    for (int row = y; row < y + h && row < image.height; ++row)
        for (int x = from; x < to; ++x)
            if (image.at(x, row) < 128) right = std::max(right, x);
    return right;
}

// On the screen the frame's rules run unbroken through every line (each line counted the cells
// its characters take) and the last column's euro signs stand one above the other; a Latin
// report draws exactly as the same report in Windows-1252.
TEST(ViewerUtf8, ColumnsLineUpOnTheScreen) {
    RecordedUi ui;
    test_support::temp_dir dir;
    const auto control = Showing("65001", dir, "report.prn", Utf8Report());
    const test_support::gray_image image = Gray(Screen(*control));
    const std::vector<int> strokes = FullStrokes(image);
    ASSERT_EQ(strokes.size(), 4u) << ::testing::PrintToString(strokes);
    // Lines 5 to 10 are the table's rows, one spacing (240 twips) high each.
    const int h = dolm::mul_div(240, control->View().m_logPixelsY, 1440);
    const int first = RightmostInk(image, strokes[2] + 2, strokes[3] - 2, 5 * h, h);
    EXPECT_GT(first, strokes[2]);
    for (int line = 6; line <= 10; ++line)
        EXPECT_EQ(RightmostInk(image, strokes[2] + 2, strokes[3] - 2, line * h, h), first) << line;

    const QImage latin = Screen(*Showing("65001", dir, "latin.prn", kLatin));
    EXPECT_GT(RightmostInk(Gray(latin), 0, latin.width(), 0, 2 * h), 200);
    EXPECT_TRUE(Screen(*Showing("1252", dir, "latin1252.prn", To1252(kLatin))) == latin);
}

// The words pdftotext finds on the first page, with the left and right edges of their boxes.
struct Word {
    std::string text;
    double xMin, xMax;
};
std::vector<Word> Words(const std::string& pdf) {
    const std::string html = test_support::pdf_tool("pdftotext", {"-bbox", pdf, "-"});
    const std::regex word(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    std::vector<Word> words;
    for (auto i = std::sregex_iterator(html.begin(), html.end(), word); i != std::sregex_iterator();
         ++i)
        words.push_back({(*i)[3], std::stod((*i)[1]), std::stod((*i)[2])});
    return words;
}

// On paper too: the report's text comes back from the PDF, its columns' words start and end at
// the same places on every line, and its frame joins up. A Latin report prints its words in the
// same boxes as the same report in Windows-1252.
TEST(ViewerUtf8, ColumnsLineUpOnPaper) {
    RecordedUi ui;
    test_support::temp_dir dir;
    PrintToPdf(*Showing("utf-8", dir, "report.prn", Utf8Report()), dir.file("report.pdf"));
    test_support::expect_clean_pdf(dir.file("report.pdf"));

    // Each glyph drawn in its own cells is a word of its own to pdftotext: the text is compared
    // without the blanks.
    std::string text = RunTool({"/usr/bin/pdftotext", dir.file("report.pdf"), "-"});
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    for (const char* piece :
         {"Listinoprezzi", "Caff\xC3\xA8,perch\xC3\xA9",
          "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4",
          "\xD0\x96\xD1\x91\xD0\xBB\xD1\x82\xD1\x8B\xD0\xB9\xD1\x86\xD0\xB2\xD0\xB5\xD1\x82",
          "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE4\xB8\xAD\xE6\x96\x87",
          "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3",
          "caf\xC3\xA9na\xC3\xAFve"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;

    // The quantities end, and the euro signs start, at one x each.
    std::vector<double> ends, euros;
    for (const Word& w : Words(dir.file("report.pdf"))) {
        if (w.text == "\xE2\x82\xAC") euros.push_back(w.xMin);
        if (std::regex_match(w.text, std::regex("[0-9]+"))) ends.push_back(w.xMax);
    }
    ASSERT_EQ(euros.size(), 6u);
    ASSERT_EQ(ends.size(), 6u);
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_NEAR(ends[i], ends[0], 0.01) << i;
        EXPECT_NEAR(euros[i], euros[0], 0.01) << i;
    }

    RunTool({"/usr/bin/pdftoppm", "-r", "150", "-gray", "-singlefile", dir.file("report.pdf"),
             dir.file("report")});
    const std::vector<int> strokes =
        FullStrokes(test_support::read_pgm(test_support::read_file(dir.file("report.pgm"))));
    EXPECT_EQ(strokes.size(), 4u) << ::testing::PrintToString(strokes);

    PrintToPdf(*Showing("65001", dir, "latin.prn", kLatin), dir.file("latin.pdf"));
    PrintToPdf(*Showing("1252", dir, "latin1252.prn", To1252(kLatin)), dir.file("latin1252.pdf"));
    const auto boxes = [](const std::vector<Word>& words) {
        std::string out;
        for (const Word& w : words) out += w.text + " " + std::to_string(w.xMin) + "\n";
        return out;
    };
    const std::string utf8 = boxes(Words(dir.file("latin.pdf")));
    EXPECT_NE(utf8.find("\xE2\x80\x9C"
                        "caff\xC3\xA8\xE2\x80\x9D"),
              std::string::npos)
        << utf8;
    EXPECT_EQ(utf8, boxes(Words(dir.file("latin1252.pdf"))));
}

}  // namespace

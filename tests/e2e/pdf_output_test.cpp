// Graphic printing into PDF files, end to end: the built dolm with "-prn pdf:FILE", its output
// read back with poppler-utils (pdfinfo, pdftotext -bbox and -raw, pdffonts, pdfimages,
// pdftoppm) and every file checked with qpdf. Also every file of the BMP test corpus as a
// background through the page printer on the PDF device.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dolm/platform/device.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/print_target.h"
#include "dolm/render/gdi_printer.h"
#include "dolm/render/interpreter.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_process;

constexpr double a4_width = 595.276, a4_height = 841.89;

struct word {
    int page = 0;  // from 1
    std::string text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

class PdfOutput : public testing::Test {
  protected:
    // Runs dolm -prn pdf:out.pdf with `args` on `document`; returns its result. Whatever
    // file it leaves, complete or cut short by a failure, must be a clean PDF. The system's
    // paper is A4 unless `env` says otherwise, whatever the machine or the test runner has.
    test_support::process_result print(const std::vector<std::string>& args,
                                       const std::string& document,
                                       std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv = {test_support::dolm_binary(), "-prn", "pdf:" + pdf()};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::process_options options;
        options.input = document;
        options.env = std::move(env);
        options.env.insert({"PAPERSIZE", "a4"});
        test_support::process_result result = run_process(argv, options);
        if (fs::exists(pdf())) test_support::expect_clean_pdf(pdf());
        return result;
    }

    std::string pdf() const { return dir_.file("out.pdf"); }

    // "Pages" and "Page size" of pdfinfo, the size as width and height in points.
    void info(int& pages, double& width, double& height) {
        std::string out = test_support::pdf_tool("pdfinfo", {pdf()});
        std::smatch m;
        pages = std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
        width = height = -1;
        if (std::regex_search(out, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))) {
            width = std::stod(m[1]);
            height = std::stod(m[2]);
        }
    }

    std::vector<word> words() {
        std::string html = test_support::pdf_tool("pdftotext", {"-bbox", pdf(), "-"});
        std::vector<word> found;
        int page = 0;
        static const std::regex item(
            "<page |<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
            "yMax=\"([0-9.]+)\">([^<]*)</word>");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), item);
             it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            if (m[1].length() == 0) {
                ++page;
                continue;
            }
            found.push_back(
                {page, m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
        }
        return found;
    }

    const word* find(const std::vector<word>& all, const std::string& text, int page = 1) {
        for (const word& w : all)
            if (w.text == text && w.page == page) return &w;
        ADD_FAILURE() << "no word " << text << " on page " << page;
        return nullptr;
    }

    test_support::temp_dir dir_;
};

TEST_F(PdfOutput, SheetsCopiesOrientationAndPaper) {
    const std::string three_pages = "one\r\n\fpage two\r\n\fpage three\r\n";
    struct row {
        std::vector<std::string> args;
        std::string paper;  // DOLM_PAPER
        int pages;
        double width, height;
    };
    const row rows[] = {
        {{}, "", 3, a4_width, a4_height},
        {{"-c", "2:1:lt"}, "", 2, a4_width, a4_height},
        {{"-c", "2:2:tl"}, "", 1, a4_width, a4_height},
        // Copies follow one another in the same file.
        {{"-n", "3", "-c", "2:1:lt"}, "", 6, a4_width, a4_height},
        {{"-ls"}, "", 3, a4_height, a4_width},
        {{"-pt"}, "", 3, a4_width, a4_height},
        {{}, "letter", 3, 612, 792},
        {{"-ls"}, "Letter", 3, 792, 612},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args) + " " + r.paper);
        fs::remove(pdf());
        std::map<std::string, std::string> env;
        if (!r.paper.empty()) env["DOLM_PAPER"] = r.paper;
        test_support::process_result result = print(r.args, three_pages, env);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        int pages = 0;
        double width = 0, height = 0;
        info(pages, width, height);
        EXPECT_EQ(pages, r.pages);
        EXPECT_NEAR(width, r.width, 0.5);
        EXPECT_NEAR(height, r.height, 0.5);
    }
}

TEST_F(PdfOutput, WordsStandWhereTheGeometrySaysInAFixedPitchFace) {
    // Line 1: 10 cpi, then condensed (17 cpi) from column 6, then 10 cpi again. Line 2 in bold.
    // Page 2 goes into the right cell of a 2 x 1 sheet.
    const std::string document =
        "AAAA \x0f"
        "BBBB\x12 CCCC\r\n\x1b"
        "ESECOND\r\n\fRIGHT\r\n";
    ASSERT_EQ(print({"-c", "2:1:lt"}, document).exit_code, 0);
    const std::vector<word> all = words();
    // Cell margins 360 twips = 18 pt; baselines every 240 twips = 12 pt; 10 cpi = 7.2 pt,
    // 17 cpi = 84 twips = 4.2 pt per character.
    struct row {
        std::string text;
        int page;
        double x, baseline;
    };
    const double right_cell = (11906 / 2 + 360) / 20.0;
    const row rows[] = {
        {"AAAA", 1, 18, 30},
        {"BBBB", 1, 18 + 5 * 7.2, 30},
        {"CCCC", 1, 18 + 5 * 7.2 + 4 * 4.2 + 7.2, 30},
        {"SECOND", 1, 18, 42},
        {"RIGHT", 1, right_cell, 30},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const word* w = find(all, r.text, r.page);
        if (w == nullptr) continue;
        EXPECT_NEAR(w->x_min, r.x, 0.3);
        // The word's box holds the baseline, 9 pt characters: about 7 pt above, 2 below.
        EXPECT_LT(w->y_min, r.baseline - 5);
        EXPECT_GT(w->y_max, r.baseline);
        EXPECT_LT(w->y_max, r.baseline + 4);
        // Fixed pitch: the width is the character count times the pitch.
        double pitch = r.text == "BBBB" ? 4.2 : 7.2;
        EXPECT_NEAR(w->x_max - w->x_min, r.text.size() * pitch, 0.3);
    }
    std::string fonts = test_support::pdf_tool("pdffonts", {pdf()});
    EXPECT_NE(fonts.find("LiberationMono "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LiberationMono-Bold "), std::string::npos) << fonts;
}

TEST_F(PdfOutput, TextReadsInTheOrderItWasPrinted) {
    // Lines of mixed weight and pitch in both cells of a 2 x 1 sheet, then a second sheet: text
    // extraction in content order (-raw) gives back every line as printed, cell after cell.
    std::string document, expected;
    for (int page = 1; page <= 3; ++page) {
        for (int line = 1; line <= 40; ++line) {
            const std::string n = std::to_string(page) + "." + std::to_string(line);
            document += "line " + n +
                        " \x1b"
                        "Ebold\x1b"
                        "F \x0f"
                        "small\x12 end\r\n";
            expected += "line " + n + " bold small end\n";
        }
        document += "\f";
    }
    ASSERT_EQ(print({"-c", "2:1:lt"}, document).exit_code, 0);
    std::string text = test_support::pdf_tool("pdftotext", {"-raw", pdf(), "-"});
    std::erase(text, '\f');
    EXPECT_EQ(text, expected);
}

TEST_F(PdfOutput, CompressionThreadsWriteTheSameBytes) {
    // Pages compressed on threads are written in order, images after the pages before them:
    // the file is the same byte for byte, whatever the number of threads. One sheet is fewer
    // pages than wake a sleeping worker: the end of the document must still get it done.
    const std::string bmp = dir_.file("logo.bmp");
    test_support::write_file(bmp, test_support::make_bmp({8, 4, 3780, 3780, false, nullptr}));
    for (const int document_pages : {1, 40}) {
        SCOPED_TRACE(document_pages);
        std::string document;
        for (int page = 1; page <= document_pages; ++page)
            document += "page " + std::to_string(page) +
                        "\r\n\x1b"
                        "Ebold\x1b"
                        "F line\r\n\f";
        std::string expected;
        for (const char* threads : {"0", "1", "3"}) {
            SCOPED_TRACE(threads);
            fs::remove(pdf());
            ASSERT_EQ(print({"-n", "2", "-c", "2:2:lt", "-bg", bmp}, document,
                            {{"DOLM_PDF_THREADS", threads}})
                          .exit_code,
                      0);
            const std::string bytes = test_support::read_file(pdf());
            if (expected.empty())
                expected = bytes;
            else
                EXPECT_TRUE(bytes == expected);
        }
        int pages = 0;
        double width = 0, height = 0;
        info(pages, width, height);
        EXPECT_EQ(pages, document_pages == 1 ? 2 : 20);
    }
}

TEST_F(PdfOutput, EveryByteValueDrawsOrAdvancesAndLaterPagesStillPrint) {
    // All bytes except the interpreter's own controls (TAB LF FF CR SI DC2 ESC), 32 values to a
    // bracketed line; text after them on page 1 and on page 2 must survive.
    std::string document;
    std::vector<std::size_t> lengths;
    for (int first = 0; first < 256; first += 32) {
        std::string line;
        for (int b = first; b < first + 32; ++b)
            if (b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x0F && b != 0x12 &&
                b != 0x1B)
                line += static_cast<char>(b);
        lengths.push_back(line.size());
        document += "[" + line + "]\r\n";
    }
    document += "END1\r\n\fEND2 \x80\xe8\xe0\x93x\x94\r\n";
    ASSERT_EQ(print({}, document).exit_code, 0);
    int pages = 0;
    double width = 0, height = 0;
    info(pages, width, height);
    EXPECT_EQ(pages, 2);
    std::string text = test_support::pdf_tool("pdftotext", {"-layout", pdf(), "-"});
    EXPECT_NE(text.find("END1"), std::string::npos) << text;
    // Windows-1252: euro sign, e grave, a grave, curly quotes.
    EXPECT_NE(text.find("END2 \u20ac\u00e8\u00e0\u201cx\u201d"), std::string::npos) << text;
    // Every byte advances by one character: each line's closing bracket ends where its
    // length says (blank bytes draw nothing but still advance).
    std::vector<double> ends;
    for (const word& w : words())
        if (w.page == 1 && w.text.ends_with("]")) ends.push_back(w.x_max);
    ASSERT_EQ(ends.size(), lengths.size());
    for (std::size_t i = 0; i < ends.size(); ++i)
        EXPECT_NEAR(ends[i], 18 + (lengths[i] + 2) * 7.2, 0.5) << "line " << i;
}

TEST_F(PdfOutput, BackgroundImageOnEveryCellOfEveryPage) {
    const std::string bmp = dir_.file("logo.bmp");
    test_support::bmp_spec picture{96, 48, 3780, 3780, false, nullptr};
    picture.pixel = [](int col, int row) {
        return col < 48 ? 0x2050A0u : (row < 24 ? 0xE0E0E0u : 0xFFCC00u);
    };
    test_support::write_file(bmp, test_support::make_bmp(picture));
    ASSERT_EQ(
        print({"-c", "2:1:lt", "-bg", bmp, "-bg", bmp, "0:0:2000:0"}, "one\r\n\ftwo\r\n\fthree\r\n")
            .exit_code,
        0);
    // pdfimages -list: one line per image drawn, "page num type width height ...".
    std::string list = test_support::pdf_tool("pdfimages", {"-list", pdf()});
    std::map<int, int> per_page;
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int page = 0, num = 0, width = 0, height = 0;
        std::string type;
        if (!(fields >> page >> num >> type >> width >> height)) continue;
        ++per_page[page];
        EXPECT_EQ(width, 96);
        EXPECT_EQ(height, 48);
    }
    // Two images in each used cell: sheet 1 has two cells, sheet 2 one.
    EXPECT_EQ(per_page, (std::map<int, int>{{1, 4}, {2, 2}})) << list;
    // The image is stored once, however often it is drawn.
    EXPECT_LT(fs::file_size(pdf()), 30000u);
}

TEST_F(PdfOutput, BackgroundImagesLandWhereTheLayoutPutsThem) {
    // 96 x 48 pixels at 96 dpi (72 x 36 pt): left half blue, right half grey above yellow.
    const std::string bmp = dir_.file("blocks.bmp");
    test_support::bmp_spec picture{96, 48, 3780, 3780, false, nullptr};
    picture.pixel = [](int col, int row) {
        return col < 48 ? 0x2050A0u : (row < 24 ? 0x808080u : 0xFFCC00u);
    };
    test_support::write_file(bmp, test_support::make_bmp(picture));
    const std::uint32_t blue = 0x2050A0, grey = 0x808080, yellow = 0xFFCC00, white = 0xFFFFFF;
    const std::string images = test_support::data_dir() + "/images/good/";
    const std::string png = images + "rgb-150dpi.png", jpeg = images + "rgb-150dpi.jpg",
                      alpha = images + "alpha.png";
    const std::uint32_t red = 0xDC1E1E, green = 0x1EA03C, deep_blue = 0x283CC8;
    struct probe {
        int x, y;  // points from the sheet's top-left corner
        std::uint32_t rgb;
    };
    struct row {
        std::vector<std::string> args;
        std::vector<probe> probes;
    };
    // The text area starts at (18, 18) pt; the right cell of 2 x 1 at 297.65 + 18 pt.
    const row rows[] = {
        {{"-bg", bmp},
         {{28, 28, blue}, {80, 26, grey}, {80, 48, yellow}, {95, 28, white}, {28, 58, white}}},
        // Width given: twice as large, height following; moved by 720 x 360 twips.
        {{"-bg", bmp, "720:360:2880:0"},
         {{64, 46, blue}, {140, 46, grey}, {140, 80, yellow}, {205, 60, white}, {50, 30, white}}},
        // Both given: squeezed to 36 x 72 pt.
        {{"-bg", bmp, "0:0:720:1440"},
         {{24, 60, blue}, {48, 30, grey}, {48, 80, yellow}, {60, 60, white}}},
        // Every cell: the second page's image in the right cell.
        {{"-c", "2:1:lt", "-bg", bmp}, {{28, 28, blue}, {326, 28, blue}, {376, 48, yellow}}},
        // PNG and JPEG at their 150 dpi: 72 x 28.8 pt of red, green / blue, white quadrants.
        {{"-bg", png}, {{28, 23, red}, {78, 23, green}, {28, 40, deep_blue}, {95, 23, white}}},
        {{"-bg", jpeg}, {{28, 23, red}, {78, 23, green}, {28, 40, deep_blue}, {95, 23, white}}},
        // Transparent parts show the paper.
        {{"-bg", alpha}, {{28, 28, 0xC80000}, {80, 28, white}, {80, 40, white}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        ASSERT_EQ(print(r.args, "\r\n\f\r\n").exit_code, 0);
        const std::string prefix = dir_.file("page");
        test_support::pdf_tool("pdftoppm",
                               {"-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf(), prefix});
        const std::string ppm = test_support::read_file(prefix + ".ppm");
        int width = 0, height = 0, depth = 0, header = 0;
        ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &header), 3);
        const auto* pixels = reinterpret_cast<const unsigned char*>(ppm.data() + header + 1);
        for (const probe& p : r.probes) {
            ASSERT_TRUE(p.x < width && p.y < height);
            const unsigned char* px = pixels + (static_cast<std::size_t>(p.y) * width + p.x) * 3;
            const int expected[3] = {static_cast<int>(p.rgb >> 16),
                                     static_cast<int>(p.rgb >> 8 & 0xFF),
                                     static_cast<int>(p.rgb & 0xFF)};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(px[c], expected[c], 24) << "at " << p.x << "," << p.y;
        }
    }
}

// A run that fails leaves the previous file as it was and nothing beside it; a run that
// completes replaces it. Every failure names the file it concerns.
TEST_F(PdfOutput, FailuresLeaveThePreviousFileAndSayWhy) {
    const std::string bad = dir_.file("bad.bmp");
    test_support::write_file(bad, "BM too short");
    ASSERT_EQ(print({}, "previous\n").exit_code, 0);
    const std::string previous = test_support::read_file(pdf());
    struct row {
        std::vector<std::string> args;
        std::string document;
        int exit_code;
        std::string err;  // the whole of standard error, or its start when it ends in "..."
        bool replaced;
    };
    const row rows[] = {
        // An empty document starts no job: the file stays as it was.
        {{}, "", 0, "", false},
        {{}, "x\n", 0, "", true},
        {{"-bg", dir_.file("missing.bmp")},
         "x\r\n",
         1,
         "CreateFile failed (2): No such file or directory: " + dir_.file("missing.bmp") + "\n",
         false},
        {{"-bg", bad}, "x\r\n", 1, "ReadFile failed ...", false},
        {{"-m", "0:6000:0:6000"}, "x\r\n", 1, "layout non valido: ...", false},
        {{"-fit", "1000:1000", "-cm", "0:30000:0:30000"},
         "x\r\n",
         1,
         "layout non valido: ...",
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        test_support::write_file(pdf(), previous);
        test_support::process_result result = print(r.args, r.document);
        EXPECT_EQ(result.exit_code, r.exit_code);
        if (r.err.ends_with("...")) {
            EXPECT_EQ(result.err.rfind(r.err.substr(0, r.err.size() - 3), 0), 0u) << result.err;
            if (r.args[0] == "-bg") {
                EXPECT_TRUE(result.err.ends_with(": " + bad + "\n"));
            }
        } else {
            EXPECT_EQ(result.err, r.err);
        }
        EXPECT_EQ(test_support::read_file(pdf()) != previous, r.replaced);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"bad.bmp", "out.pdf"})) << "no partial file";
    }
}

// A target that cannot be created fails before anything is read, naming it; a special file (a
// device) is written in place, never replaced; a symbolic link keeps pointing at the new file.
TEST_F(PdfOutput, UncreatableFileIsNamedAndSpecialFilesStay) {
    const std::string missing = dir_.file("no/such/dir/x.pdf");
    test_support::process_options options;
    options.input = "x\n";
    test_support::process_result result =
        run_process({test_support::dolm_binary(), "-prn", "pdf:" + missing}, options);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "StartDoc failed (2): No such file or directory: " + missing + "\n");

    result = run_process({test_support::dolm_binary(), "-prn", "pdf:/dev/null"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    fs::create_directory(dir_.file("real"));
    test_support::write_file(dir_.file("real/out.pdf"), "previous");
    fs::create_symlink("real/out.pdf", pdf());
    result = print({}, "x\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(pdf()));
    EXPECT_EQ(test_support::read_file(dir_.file("real/out.pdf")).rfind("%PDF-", 0), 0u);
}

// Text that runs past its cell is drawn as it is, with one warning per document that says what
// would hold it; -fit auto holds it, measured alike from a file and from standard input.
TEST_F(PdfOutput, CutTextIsWarnedOnceAndFitAutoHoldsIt) {
    const std::string report = test_support::source_dir() + "/examples/report.prn";
    const std::map<std::string, std::string> a4{{"DOLM_PAPER", "a4"}};
    const auto warning = [](const std::string& holds) {
        return "attenzione: testo fuori dalla cella: la riga più larga ha 93 colonne (a 10 CPI) e "
               "la pagina più lunga 49 righe, ma la cella ne contiene " +
               holds + "; con -fit 93:49 (o -fit auto) entra tutto\n";
    };
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // The README's line, landscape (its last lines lost), and the manual page's two pages to a
    // landscape sheet (each running into the next).
    const row rows[] = {
        {{"-f", report}, warning("77 x 67")},
        {{"-f", report, "-n", "2"}, warning("77 x 67")},
        {{"-f", report, "-ls"}, warning("111 x 46")},
        {{"-f", report, "-ls", "-c", "2:1:lt"}, warning("53 x 46")},
        {{"-f", report, "-fit", "93:49"}, ""},
        {{"-f", report, "-fit", "auto"}, ""},
        {{"-f", report, "-ls", "-c", "2:1:lt", "-fit", "auto"}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        const test_support::process_result result = print(r.args, "", a4);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, r.err);
    }
    ASSERT_EQ(print({"-f", report, "-fit", "auto"}, "", a4).exit_code, 0);
    const std::string fitted = test_support::read_file(pdf());
    ASSERT_EQ(print({"-fit", "auto"}, test_support::read_file(report), a4).exit_code, 0);
    EXPECT_TRUE(test_support::read_file(pdf()) == fitted) << "standard input measures alike";
    ASSERT_EQ(print({"-f", report, "-fit", "93:49"}, "", a4).exit_code, 0);
    EXPECT_TRUE(test_support::read_file(pdf()) == fitted) << "the fit is the measured 93:49";
}

// Keeps the PDF in memory.
class memory_sink : public dolm::byte_sink {
  public:
    void write(const unsigned char* data, std::size_t size) override {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    std::string bytes;
};

// Prints a page with `file` drawn twice as its background (natural size, and scaled) into a
// PDF in memory. An image of a good folder ("g" of bmpsuite, "good") must print; the others may
// be refused, by a named call, and the document stays a clean PDF.
void print_as_background(const fs::path& file, int& printed, int& refused) {
    const std::string folder = file.parent_path().filename().string();
    SCOPED_TRACE(folder + "/" + file.filename().string());
    memory_sink sink;
    std::unique_ptr<dolm::device> dc = dolm::create_pdf_device(
        sink, dolm::paper_size{}, dolm::orientation_portrait, test_support::test_settings());
    std::istringstream in("text on the image\r\n");
    std::ostringstream out;
    dolm::local_client client(in, out);
    dolm::document_layout layout;
    layout.bitmaps.push_back({file.string(), 0, 0, 0, 0});
    layout.bitmaps.push_back({file.string(), 100, 100, 1440, 0});
    dolm::gdi_printer printer(*dc, client, layout);
    try {
        dolm::interpret(printer, in, 66);
        ++printed;
    } catch (const dolm::windows_error& e) {
        EXPECT_TRUE(folder != "g" && folder != "good") << e.what() << " " << e.message();
        const std::string what = e.what();
        EXPECT_TRUE(what == "LoadImage failed" || what == "ReadFile failed") << what;
        EXPECT_STREQ(e.subject(), file.string().c_str());
        ++refused;
    }
    dc.reset();  // completes the document, also after a refused image
    test_support::expect_clean_pdf_bytes(sink.bytes);
}

TEST(BmpCorpus, EveryFilePrintsAsABackgroundOrFailsWithANamedCall) {
    const fs::path corpus = fs::path(test_support::data_dir()) / "bmpsuite";
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    int printed = 0, refused = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
        print_as_background(entry.path(), printed, refused);
    }
    EXPECT_GT(printed, 27);
    EXPECT_GT(refused, 0);
}

// The PNG and JPEG images of tests/data/images: good/ prints, bad/ is refused by a named call.
TEST(ImageCorpus, EveryFilePrintsAsABackgroundOrFailsWithANamedCall) {
    int printed = 0, refused = 0;
    for (const char* folder : {"good", "bad"}) {
        for (const auto& entry :
             fs::directory_iterator(fs::path(test_support::data_dir()) / "images" / folder)) {
            print_as_background(entry.path(), printed, refused);
        }
    }
    EXPECT_EQ(printed, 6);
    EXPECT_EQ(refused, 11);
}
}  // namespace

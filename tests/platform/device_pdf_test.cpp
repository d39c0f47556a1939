// The PDF device on its own: metrics, every byte value, paper and orientation, output only
// after start_doc, copies in one file, output failures, images, reading order, the rendered
// page; checked with poppler's tools, and every file it writes with qpdf.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dolm/platform/device.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/pdf/compress_pool.h"
#include "dolm/platform/pdf/pdf_file.h"
#include "dolm/platform/print_target.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

using dolm::device;

const dolm::settings settings = test_support::test_settings();
using dolm::device_cap;

class memory_sink : public dolm::byte_sink {
  public:
    void write(const unsigned char* data, std::size_t size) override {
        if (fail_after >= 0 && bytes.size() + size > static_cast<std::size_t>(fail_after))
            throw dolm::windows_error("WriteFile", ENOSPC);
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    std::string bytes;
    long fail_after = -1;  // bytes accepted before the sink fails; -1 = never
};

// A field of pdfinfo's report; the file is also checked with qpdf.
std::string pdf_field(const std::string& file, const std::string& field) {
    test_support::expect_clean_pdf(file);
    std::smatch m;
    const std::string info = test_support::pdf_tool("pdfinfo", {file});
    if (!std::regex_search(info, m, std::regex(field + ": *([^\n]*)"))) return {};
    return m[1];
}

// The words of a PDF as pdftotext -bbox gives them, in points, and its whole listing (for
// failure messages); the file is also checked with qpdf.
struct word_box {
    std::string text;
    double left = 0, right = 0, bottom = 0;
};
struct word_listing {
    std::string text;
    std::vector<word_box> words;
};

word_listing word_boxes(const std::string& file) {
    test_support::expect_clean_pdf(file);
    word_listing found{test_support::pdf_tool("pdftotext", {"-bbox", file, "-"}), {}};
    const std::string& boxes = found.text;
    const std::regex word(
        R"rx(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="([\d.]+)">(\w+)</word>)rx");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word);
         it != std::sregex_iterator(); ++it)
        found.words.push_back(
            {(*it)[4], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
    return found;
}

// Sets the twips mapping the page printer sets after every start_page.
void twips_mapping(device& dc) {
    dc.set_map_mode(dolm::map_mode::anisotropic);
    dc.set_window_ext(dc.caps(device_cap::horzres) * 1440 / dc.caps(device_cap::logpixelsx),
                      dc.caps(device_cap::vertres) * 1440 / dc.caps(device_cap::logpixelsy));
    dc.set_viewport_ext(dc.caps(device_cap::horzres), dc.caps(device_cap::vertres));
}

dolm::gdi_object select_font(device& dc, std::int32_t width, std::int32_t weight = 400) {
    dolm::font_desc desc;
    desc.height = -180;
    desc.width = width;
    desc.weight = weight;
    desc.pitch_and_family = dolm::font_family::fixed_pitch | dolm::font_family::modern;
    const dolm::gdi_object font = dc.create_font(desc);
    EXPECT_NE(font, 0u);
    EXPECT_NE(dc.select_object(font), 0u);
    return font;
}

void text(device& dc, std::int32_t x, std::int32_t y, const std::string& s) {
    dc.set_bk_mode(dolm::bk_mode::transparent);
    dc.set_text_align(dolm::text_align::baseline);
    dc.text_out(x, y, s.data(), s.size());
}

// Numbers in content streams: the shortest text at three decimals, rounded half away from
// zero, never "-0"; beyond what thousandths can hold, the floating-point printer.
TEST(PdfNumbers, ShortestTextAtThreeDecimals) {
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {0, "0"},
        {-0.0, "0"},
        {12, "12"},
        {-7, "-7"},
        {0.5, "0.5"},
        {-0.5, "-0.5"},
        {16837.8, "16837.8"},
        {84.70588, "84.706"},
        {0.0004, "0"},
        {-0.0004, "0"},
        {-0.0006, "-0.001"},
        {0.0015, "0.002"},
        {99.9996, "100"},
        {-1234.05, "-1234.05"},
        {1000000, "1000000"},
        {2147483647.0, "2147483647"},
        {3e14, "300000000000000"},
        {-2.5e13, "-25000000000000"},
    };
    for (const auto& r : rows) {
        std::string out = "x";
        dolm::pdf::put_number(out, r.value);
        EXPECT_EQ(out, std::string("x") + r.text) << r.value;
    }
}

// Pages handed to the compression workers come back compressed exactly once, as one thread
// compresses them, whether a worker or the waiting thread took them; a pool ended with pages
// still queued ends.
TEST(CompressPool, EveryPageIsCompressedOnceAsOneThreadWould) {
    std::vector<std::string> pages;
    for (int n = 0; n < 300; ++n) {
        std::string page;
        for (int line = 0; line < n % 37; ++line)
            page += std::to_string(n * 1000 + line) + " 0 Td(some text of the page)Tj\n";
        pages.push_back(page);
    }
    dolm::pdf::deflater reference(1);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        dolm::pdf::compress_pool pool(threads, 1);
        dolm::pdf::deflater own(1);
        std::deque<std::shared_ptr<dolm::pdf::compress_pool::job>> waiting;
        std::size_t next = 0;  // the page whose result is checked next
        for (std::size_t n = 0; n < pages.size(); ++n) {
            waiting.push_back(pool.submit(std::string(pages[n])));
            // As the PDF writer does: the oldest when too many wait, and what is done.
            while (!waiting.empty() && (waiting.size() > n % 11 || pool.done(*waiting.front()))) {
                pool.finish(*waiting.front(), own);
                EXPECT_EQ(waiting.front()->output, reference.compress(pages[next])) << next;
                waiting.pop_front();
                ++next;
            }
        }
        while (!waiting.empty()) {
            pool.finish(*waiting.front(), own);
            EXPECT_EQ(waiting.front()->output, reference.compress(pages[next])) << next;
            waiting.pop_front();
            ++next;
        }
        EXPECT_EQ(next, pages.size());
    }
    {
        dolm::pdf::compress_pool pool(2, 1);
        for (int n = 0; n < 3; ++n) pool.submit(std::string(pages[100]));
    }  // fewer pages than wake a worker, never waited for
}

TEST(PdfDevice, EveryByteAdvancesByTheFontWidthAtEveryPitch) {
    memory_sink sink;
    std::unique_ptr<device> dc =
        dolm::create_pdf_device(sink, {}, dolm::orientation_portrait, settings);
    ASSERT_GT(dc->start_doc("dolm"), 0);
    ASSERT_GT(dc->start_page(), 0);
    twips_mapping(*dc);
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    for (int cpi : {10, 12, 15, 17, 20}) {
        SCOPED_TRACE(cpi);
        const std::int32_t width = 1440 / cpi;  // 144, 120, 96, 84, 72 twips
        for (int weight : {400, 700}) {
            select_font(*dc, width, weight);
            EXPECT_EQ(dc->text_extent("0123456789", 10).cx, 10 * width);
            EXPECT_EQ(dc->text_extent(all.data(), all.size()).cx, 256 * width);
            EXPECT_EQ(dc->text_extent(std::string(1000, 'W').data(), 1000).cx, 1000 * width);
        }
    }
    EXPECT_GT(dc->end_page(), 0);
    EXPECT_GT(dc->end_doc(), 0);
    test_support::expect_clean_pdf_bytes(sink.bytes);
}

TEST(PdfDevice, AllByteValuesDrawAndLaterPagesStillDraw) {
    test_support::temp_dir dir;
    const std::string file = dir.file("bytes.pdf");
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_printer, settings);
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        std::string all;
        for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
        for (const std::string& page : {all, std::string("after \x80 \xe0\xe8\xf9 \x93ok\x94")}) {
            ASSERT_GT(dc->start_page(), 0);
            twips_mapping(*dc);
            select_font(*dc, 36);  // 256 characters fit across the sheet
            text(*dc, 720, 1440, page);
            dc->end_page();
        }
        dc->end_doc();
        dc.reset();
        target->close();
    }
    EXPECT_EQ(pdf_field(file, "Pages"), "2");
    const std::string first =
        test_support::pdf_tool("pdftotext", {"-f", "1", "-l", "1", file, "-"});
    EXPECT_NE(first.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << first;
    EXPECT_NE(first.find("\xe2\x82\xac"), std::string::npos);  // 0x80: the euro sign
    const std::string second =
        test_support::pdf_tool("pdftotext", {"-f", "2", "-l", "2", file, "-"});
    EXPECT_NE(second.find("after \xe2\x82\xac \xc3\xa0\xc3\xa8\xc3\xb9 \xe2\x80\x9cok\xe2\x80\x9d"),
              std::string::npos)
        << second;
    const std::string fonts = test_support::pdf_tool("pdffonts", {file});
    EXPECT_NE(fonts.find("LiberationMono"), std::string::npos) << fonts;
}

TEST(PdfDevice, AbsurdSizesDrawNothingUsefulButBreakNothing) {
    test_support::temp_dir dir;
    const std::string bmp = dir.file("dot.bmp");
    test_support::write_file(bmp, test_support::make_bmp({2, 2}));
    const std::string file = dir.file("absurd.pdf");
    const std::int32_t big = 2147483647;
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        dolm::font_desc desc;
        desc.height = -big;
        desc.width = big;
        dc->select_object(dc->create_font(desc));
        text(*dc, 0, 240, "huge");
        text(*dc, big, big, "far away");
        text(*dc, -big, 240, "far left");
        select_font(*dc, 1);
        text(*dc, 0, 480, std::string(100000, 'x'));
        const dolm::gdi_object image = dc->load_bitmap(bmp);
        std::unique_ptr<device> memory = dc->create_compatible_dc();
        memory->select_object(image);
        EXPECT_TRUE(dc->stretch_blt(-big, -big, big, big, *memory, 0, 0, 2, 2));
        EXPECT_TRUE(dc->stretch_blt(0, 0, big, -big, *memory, 0, 0, 2, 2));
        EXPECT_TRUE(dc->bit_blt(big - 1, big - 1, big, big, *memory, 0, 0));
        memory.reset();
        EXPECT_GT(dc->end_page(), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        select_font(*dc, 144);
        text(*dc, 1440, 1440, "still drawn");
        EXPECT_GT(dc->end_page(), 0);
        EXPECT_GT(dc->end_doc(), 0);
        dc.reset();
        target->close();
    }
    EXPECT_EQ(pdf_field(file, "Pages"), "2");
    EXPECT_NE(
        test_support::pdf_tool("pdftotext", {"-f", "2", "-l", "2", file, "-"}).find("still drawn"),
        std::string::npos);
}

// A print server draws the documents of several connections at once, each on its own device.
TEST(PdfDevice, DocumentsDrawnInParallel) {
    constexpr int threads = 4;
    std::vector<memory_sink> sinks(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&sinks, t] {
            std::unique_ptr<device> dc =
                dolm::create_pdf_device(sinks[t], {}, dolm::orientation_portrait, settings);
            if (dc->start_doc("dolm") <= 0) return;
            for (int page = 0; page < 40; ++page) {
                dc->start_page();
                twips_mapping(*dc);
                for (int line = 1; line <= 60; ++line) {
                    dolm::font_desc desc;
                    desc.height = -180;
                    desc.width = 1440 / (10 + line % 3 * 2);
                    desc.weight = line % 2 ? 700 : 400;
                    desc.italic = line % 5 == 0;
                    const dolm::gdi_object font = dc->create_font(desc);
                    const dolm::gdi_object old = dc->select_object(font);
                    text(*dc, 0, line * 240,
                         "thread " + std::to_string(t) + " line " + std::to_string(line));
                    dc->select_object(old);
                    dc->delete_object(font);
                }
                dc->end_page();
            }
            dc->end_doc();
        });
    }
    for (std::thread& w : workers) w.join();
    test_support::temp_dir dir;
    for (int t = 0; t < threads; ++t) {
        const std::string file = dir.file("thread" + std::to_string(t) + ".pdf");
        test_support::write_file(file, sinks[t].bytes);
        EXPECT_EQ(pdf_field(file, "Pages"), "40");
        EXPECT_NE(test_support::pdf_tool("pdftotext", {"-f", "40", "-l", "40", file, "-"})
                      .find("thread " + std::to_string(t) + " line 60"),
                  std::string::npos);
    }
}

TEST(PdfDevice, TextLandsWhereTheTwipsSay) {
    test_support::temp_dir dir;
    const std::string file = dir.file("place.pdf");
    std::unique_ptr<dolm::print_target> target =
        dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
    {
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        dc->set_window_org(-1440, -2880);  // the origin one inch in, two inches down
        select_font(*dc, 84);              // 17 cpi
        text(*dc, 0, 0, "ALPHA");
        const std::int32_t x = dc->text_extent("ALPHA", 5).cx;
        select_font(*dc, 144);
        text(*dc, x, 0, "OMEGA");
        dc->end_page();
        dc->end_doc();
    }
    target->close();
    const word_listing listing = word_boxes(file);
    // pdftotext joins the two runs into one word when they touch: ALPHA ends where OMEGA starts.
    ASSERT_EQ(listing.words.size(), 1u) << listing.text;
    const word_box& found = listing.words[0];
    EXPECT_NEAR(found.left, 72.0, 0.3);                       // 1440 twips
    EXPECT_NEAR(found.right, 72.0 + 5 * 4.2 + 5 * 7.2, 0.3);  // 5 at 17 cpi, 5 at 10 cpi
    EXPECT_NEAR(found.bottom, 144.0 + 2.5, 1.0);              // baseline at 2 inches
}

// A sheet that never ends (text drawn again and again at one place, as a document with no line
// height and no page length draws it) is written out in parts, not kept whole in memory; the
// page lists the parts in order and reads as one.
TEST(PdfDevice, ASheetThatNeverEndsIsWrittenInParts) {
    test_support::temp_dir dir;
    const std::string file = dir.file("endless.pdf");
    std::unique_ptr<dolm::print_target> target =
        dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
    {
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        select_font(*dc, 1);  // narrow, so that a whole run of 10000 fits on the sheet
        const std::string line = "FIRST " + std::string(9994, 'x');
        for (int i = 0; i < 1000; ++i) text(*dc, 720, 1440, line);  // about 10 MB drawn
        select_font(*dc, 144);
        text(*dc, 1440, 2880, "LAST");
        dc->end_page();
        dc->end_doc();
    }
    target->close();
    const std::string bytes = test_support::read_file(file);
    const std::size_t contents = bytes.find("/Contents [");
    ASSERT_NE(contents, std::string::npos) << "the sheet was kept whole";
    const std::string list = bytes.substr(contents, bytes.find(']', contents) - contents);
    EXPECT_GE(std::count(list.begin(), list.end(), 'R'), 3) << list;
    const word_listing listing = word_boxes(file);
    ASSERT_FALSE(listing.words.empty());
    EXPECT_EQ(listing.words.front().text, "FIRST");
    EXPECT_EQ(listing.words.back().text, "LAST");
}

TEST(PdfDevice, RunsThatFollowOnAndRunsThatJumpLandWhereDrawn) {
    // Runs that start where the last one ended (also after a change of weight) go on from
    // there; jumps forward and back, and the next line, start where their twips say.
    test_support::temp_dir dir;
    const std::string file = dir.file("runs.pdf");
    std::unique_ptr<dolm::print_target> target =
        dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
    double end_left = 0;  // points
    {
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        dc->set_window_org(-1440, -2880);
        select_font(*dc, 144);
        text(*dc, 0, 0, "AAA");
        std::int32_t x = dc->text_extent("AAA", 3).cx;
        text(*dc, x, 0, " BB");
        x += dc->text_extent(" BB", 3).cx;
        select_font(*dc, 144, 700);
        text(*dc, x, 0, " CC");
        text(*dc, 2880, 0, "DDD");  // forward
        select_font(*dc, 144);
        text(*dc, 1440, 0, "EEE");  // back
        text(*dc, 0, 240, "FFF");   // the next line
        // A face at its own proportions advances 108.018 twips a character at this size, while
        // the page printer steps by the rounded extent: each run starts a little before the
        // reader's pen, which must not add up along the line.
        std::int32_t step = 0;
        for (int i = 0; i < 80; ++i) {
            select_font(*dc, 0, i % 2 ? 700 : 400);
            text(*dc, step, 480, "X");
            step += dc->text_extent("X", 1).cx;
        }
        text(*dc, step, 480, " END");
        end_left = 72 + (step + 180 * 0.60009765625) / 20.0;  // after one blank
        dc->end_page();
        dc->end_doc();
    }
    target->close();
    const word_listing listing = word_boxes(file);
    std::map<std::string, word_box> found;
    for (const word_box& w : listing.words) found[w.text] = w;
    const struct {
        const char* word;
        double left, baseline;  // points
    } expected[] = {{"AAA", 72, 144},      {"BB", 72 + 4 * 7.2, 144}, {"CC", 72 + 7 * 7.2, 144},
                    {"DDD", 216, 144},     {"EEE", 144, 144},         {"FFF", 72, 156},
                    {"END", end_left, 168}};
    ASSERT_EQ(found.size(), std::size(expected) + 1) << listing.text;  // and the 80 X
    for (const auto& e : expected) {
        SCOPED_TRACE(e.word);
        // Within a thousandth of an inch; off by 0.07 pt if the runs of X drifted.
        EXPECT_NEAR(found[e.word].left, e.left, 0.02);
        EXPECT_NEAR(found[e.word].bottom, e.baseline + 2.5, 1.0);
    }
}

// A page rendered at 72 dpi in grey: one pixel per point, 20 twips.
struct grey_page {
    int width = 0, height = 0;
    std::string pixels;
    bool dark(int x, int y) const {
        return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]) < 128;
    }
    // Bounding box of the dark pixels inside [x0, x1) x [y0, y1): left, top, right, bottom
    // (exclusive); all -1 when there are none.
    std::array<int, 4> ink(int x0, int y0, int x1, int y1) const {
        std::array<int, 4> box{-1, -1, -1, -1};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (dark(x, y)) {
                    if (box[0] < 0 || x < box[0]) box[0] = x;
                    if (box[1] < 0 || y < box[1]) box[1] = y;
                    box[2] = std::max(box[2], x + 1);
                    box[3] = std::max(box[3], y + 1);
                }
        return box;
    }
};

grey_page render(const std::string& file, const std::string& prefix) {
    test_support::pdf_tool(
        "pdftoppm", {"-gray", "-r", "72", "-f", "1", "-l", "1", "-singlefile", file, prefix});
    const std::string pgm = test_support::read_file(prefix + ".pgm");
    grey_page page;
    int depth = 0, header = 0;
    if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &page.width, &page.height, &depth, &header) != 3)
        return page;
    page.pixels = pgm.substr(static_cast<std::size_t>(header) + 1);
    return page;
}

TEST(PdfDevice, RenderedPageMatchesTheLayout) {
    test_support::temp_dir dir;
    const std::string black = dir.file("black.bmp");
    test_support::write_file(
        black, test_support::make_bmp({2, 2, 3780, 3780, false, [](int, int) { return 0u; }}));
    const std::string file = dir.file("layout.pdf");
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
        std::unique_ptr<device> dc = target->create_dc();
        ASSERT_GT(dc->start_doc("dolm"), 0);
        ASSERT_GT(dc->start_page(), 0);
        twips_mapping(*dc);
        // Ten capitals at 17 cpi: 72 pt in, baseline 144 pt down, 4.2 pt each.
        select_font(*dc, 84);
        text(*dc, 1440, 2880, "MMMMMMMMMM");
        // An underlined run with blanks inside: the rule runs under the blanks too.
        dolm::font_desc underlined;
        underlined.height = -180;
        underlined.width = 144;
        underlined.underline = true;
        dc->select_object(dc->create_font(underlined));
        text(*dc, 1440, 4320, "A   B");
        // A black image over 72..216 x 288..360 pt, then text on an opaque (white) box.
        const dolm::gdi_object image = dc->load_bitmap(black);
        std::unique_ptr<device> memory = dc->create_compatible_dc();
        memory->select_object(image);
        EXPECT_TRUE(dc->stretch_blt(1440, 5760, 2880, 1440, *memory, 0, 0, 2, 2));
        memory.reset();
        select_font(*dc, 144);
        dc->set_bk_mode(dolm::bk_mode::opaque);
        dc->set_text_align(dolm::text_align::baseline);
        dc->text_out(2880, 6720, "XXXX", 4);
        dc->end_page();
        dc->end_doc();
        dc.reset();
        target->close();
    }
    test_support::expect_clean_pdf(file);
    const grey_page page = render(file, dir.file("page"));
    ASSERT_GE(page.width, 595);  // A4 rounded up
    ASSERT_GE(page.height, 842);
    // Each box as expected to within 1.5 points: left, top, right, bottom.
    struct row {
        const char* what;
        std::array<int, 4> search, expected;
    };
    const row rows[] = {
        // Capitals: 6.5 pt high on the baseline (9 pt em), 42 pt wide.
        {"capitals", {60, 120, 140, 150}, {72, 138, 114, 144}},
        // The underline: 1.1 to 1.5 pt below the baseline, 5 characters of 7.2 pt.
        {"underline", {60, 217, 140, 219}, {72, 217, 108, 218}},
        {"image", {60, 280, 230, 370}, {72, 288, 216, 360}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::array<int, 4> box = page.ink(r.search[0], r.search[1], r.search[2], r.search[3]);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(box[k], r.expected[k], 1.5) << "edge " << k;
    }
    // Blanks draw nothing above the rule, the rule runs under them.
    EXPECT_EQ(page.ink(84, 205, 100, 216)[0], -1);
    EXPECT_TRUE(page.dark(90, 217));
    // The opaque box: white from 7.5 pt above the baseline (336) to 2.7 below, 28.8 pt wide;
    // the image stays black around it.
    for (int x = 146; x < 171; ++x) EXPECT_FALSE(page.dark(x, 337)) << x;
    for (auto [x, y] : {std::pair{140, 337}, std::pair{176, 337}, std::pair{150, 326}})
        EXPECT_TRUE(page.dark(x, y)) << x << "," << y;
}

TEST(PdfDevice, PaperAndOrientation) {
    struct row {
        const char* paper;  // DOLM_PAPER, null: unset
        dolm::orientation_type orientation;
        std::int32_t horzres, vertres;
        std::string size;
    };
    const row rows[] = {
        {nullptr, dolm::orientation_printer, 11906, 16838, "595.276 x 841.89 pts (A4)"},
        {nullptr, dolm::orientation_portrait, 11906, 16838, "595.276 x 841.89 pts (A4)"},
        {nullptr, dolm::orientation_landscape, 16838, 11906, "841.89 x 595.276 pts (A4)"},
        {"a4", dolm::orientation_landscape, 16838, 11906, "841.89 x 595.276 pts (A4)"},
        {"letter", dolm::orientation_portrait, 12240, 15840, "612 x 792 pts (letter)"},
        {"Letter", dolm::orientation_landscape, 15840, 12240, "792 x 612 pts (letter)"},
    };
    test_support::temp_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        dolm::settings with_paper = settings;
        if (r.paper != nullptr) with_paper.paper = r.paper;
        const std::string file = dir.file("paper.pdf");
        {
            std::unique_ptr<dolm::print_target> target =
                dolm::open_pdf_file_target(file, r.orientation, with_paper);
            std::unique_ptr<device> dc = target->create_dc();
            EXPECT_EQ(dc->caps(device_cap::horzres), r.horzres);
            EXPECT_EQ(dc->caps(device_cap::vertres), r.vertres);
            EXPECT_EQ(dc->caps(device_cap::logpixelsx), 1440);
            EXPECT_EQ(dc->caps(device_cap::logpixelsy), 1440);
            ASSERT_GT(dc->start_doc("dolm"), 0);
            ASSERT_GT(dc->start_page(), 0);
            dc->end_page();
            dc->end_doc();
            dc.reset();
            target->close();
        }
        EXPECT_EQ(pdf_field(file, "Page size"), r.size);
    }
}

TEST(PdfDevice, NoOutputBeforeTheJobStarts) {
    test_support::temp_dir dir;
    const std::string file = dir.file("never.pdf");
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
        for (int copy = 0; copy < 2; ++copy) {
            std::unique_ptr<device> dc = target->create_dc();
            EXPECT_EQ(dc->start_page(), 0);  // no page outside a job
        }
        target->close();
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    memory_sink sink;
    dolm::create_pdf_device(sink, {}, dolm::orientation_portrait, settings).reset();
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(PdfDevice, CopiesFollowEachOtherInOneFile) {
    test_support::temp_dir dir;
    const std::string file = dir.file("copies.pdf");
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
        for (int copy = 1; copy <= 3; ++copy) {
            std::unique_ptr<device> dc = target->create_dc();
            ASSERT_GT(dc->start_doc("dolm"), 0);
            for (int page = 1; page <= 2; ++page) {
                ASSERT_GT(dc->start_page(), 0);
                twips_mapping(*dc);
                select_font(*dc, 144);
                text(*dc, 1440, 1440,
                     "copy" + std::to_string(copy) + "page" + std::to_string(page));
                dc->end_page();
            }
            dc->end_doc();
        }
        target->close();
    }
    EXPECT_EQ(pdf_field(file, "Pages"), "6");
    const std::string all = test_support::pdf_tool("pdftotext", {file, "-"});
    std::string::size_type at = 0;
    for (const char* expected :
         {"copy1page1", "copy1page2", "copy2page1", "copy2page2", "copy3page1", "copy3page2"}) {
        at = all.find(expected, at);
        ASSERT_NE(at, std::string::npos) << expected << " in order in " << all;
    }
}

TEST(PdfDevice, OutputFailuresAreRaisedNotSwallowed) {
    // A sink that fails after some bytes: its error surfaces from a page or job call.
    for (long fail_after : {0L, 2000L}) {
        SCOPED_TRACE(fail_after);
        memory_sink sink;
        sink.fail_after = fail_after;
        std::unique_ptr<device> dc =
            dolm::create_pdf_device(sink, {}, dolm::orientation_portrait, settings);
        bool raised = false;
        try {
            if (dc->start_doc("dolm") <= 0) throw std::runtime_error("StartDoc refused");
            for (int page = 0; page < 20; ++page) {
                if (dc->start_page() <= 0) throw std::runtime_error("StartPage refused");
                twips_mapping(*dc);
                select_font(*dc, 144);
                for (int line = 1; line < 60; ++line)
                    text(*dc, 0, line * 240,
                         "The quick brown fox jumps over the lazy dog " +
                             std::to_string(page * 100 + line));
                dc->end_page();
            }
            dc->end_doc();
        } catch (const dolm::windows_error& e) {
            raised = true;
            EXPECT_STREQ(e.what(), "WriteFile failed");
            EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOSPC));
        }
        EXPECT_TRUE(raised);
    }
    // A file that cannot be created is refused at once, with the system's error and its name.
    try {
        dolm::open_pdf_file_target("/nonexistent-folder/x.pdf", dolm::orientation_portrait,
                                   settings);
        ADD_FAILURE() << "no error";
    } catch (const dolm::windows_error& e) {
        EXPECT_STREQ(e.what(), "StartDoc failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOENT));
        EXPECT_STREQ(e.subject(), "/nonexistent-folder/x.pdf");
    }
}

TEST(PdfDevice, BitmapsAreCopiedAndStoredOnce) {
    test_support::temp_dir dir;
    const std::string bmp = dir.file("logo.bmp");
    test_support::write_file(bmp,
                             test_support::make_bmp({40, 20, 3780, 3780, false, [](int c, int r) {
                                                         return (c + r) % 2 ? 0xFF0000u : 0x0000FFu;
                                                     }}));
    const std::string file = dir.file("images.pdf");
    {
        std::unique_ptr<dolm::print_target> target =
            dolm::open_pdf_file_target(file, dolm::orientation_portrait, settings);
        for (int copy = 0; copy < 2; ++copy) {
            std::unique_ptr<device> dc = target->create_dc();
            ASSERT_GT(dc->start_doc("dolm"), 0);
            for (int page = 0; page < 3; ++page) {
                ASSERT_GT(dc->start_page(), 0);
                twips_mapping(*dc);
                const dolm::gdi_object image = dc->load_bitmap(bmp);
                ASSERT_NE(image, 0u);
                std::unique_ptr<device> memory = dc->create_compatible_dc();
                ASSERT_TRUE(memory);
                const dolm::gdi_object previous = memory->select_object(image);
                ASSERT_NE(previous, 0u);
                EXPECT_FALSE(dc->delete_object(image));  // selected: refused
                memory->set_map_mode(dolm::map_mode::anisotropic);
                memory->set_window_ext(600, 300);
                memory->set_viewport_ext(40, 20);
                EXPECT_TRUE(dc->bit_blt(1440, 1440, 600, 300, *memory, 0, 0));
                EXPECT_TRUE(dc->stretch_blt(1440, 2880, 1200, 600, *memory, 0, 0, 600, 300));
                memory->select_object(previous);
                memory.reset();
                EXPECT_TRUE(dc->delete_object(image));
                dc->end_page();
            }
            dc->end_doc();
        }
        target->close();
    }
    test_support::expect_clean_pdf(file);
    const std::string list = test_support::pdf_tool("pdfimages", {"-list", file});
    std::smatch m;
    std::set<std::string> objects;
    int rows = 0;
    const std::regex row(R"(\n +\d+ +\d+ image +40 +20 +rgb +3 +8 +\w+ +\w+ +(\d+) +0 )");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), row);
         it != std::sregex_iterator(); ++it, ++rows)
        objects.insert((*it)[1]);
    EXPECT_EQ(rows, 12) << list;            // two per page, six pages
    EXPECT_EQ(objects.size(), 1u) << list;  // one image object in the file
}

TEST(PdfDevice, BitmapsThatCannotBeLoadedAreRefusedWithAReason) {
    test_support::temp_dir dir;
    memory_sink sink;
    std::unique_ptr<device> dc =
        dolm::create_pdf_device(sink, {}, dolm::orientation_portrait, settings);
    EXPECT_EQ(dc->load_bitmap(dir.file("missing.bmp")), 0u);
    EXPECT_EQ(dc->last_error(), static_cast<std::uint32_t>(ENOENT));
    const std::string huge = dir.file("huge.bmp");
    std::string bytes = test_support::make_bmp({4, 4});
    bytes[18] = bytes[19] = '\x7f';  // width 32639: more rows than the file holds
    test_support::write_file(huge, bytes);
    EXPECT_EQ(dc->load_bitmap(huge), 0u);
    EXPECT_EQ(dc->last_error(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_FALSE(dc->last_error_text().empty());
}

}  // namespace

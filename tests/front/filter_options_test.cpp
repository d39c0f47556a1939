/*
 * Checks how a print job's option string becomes job_settings, and what happens to settings and
 * file names afterwards. The read helper chains parse_job_options and read_job_options, and the
 * tables compare the resulting layout or the start of the job_option_error message. Two later
 * steps are tested on their own: fit_page_into_cells, which works out columns and lines from the
 * paper once the options are read, and background_file, which turns a bitmap name into a path
 * inside one folder.
 */
#include "dolm/front/filter_options.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/job_options.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace dolm {
namespace {

// The options as the scheduler passes them to a filter.
job_settings read(const char* options) {
    // An error from either stage reaches the caller, so the refusal table does not depend on which
    // of the two notices a bad value.
    return read_job_options(parse_job_options(options));
}

struct mapped_case {
    const char* options;
    std::function<void(const job_settings&)> check;
};

TEST(FilterOptions, MapsJobOptionsOntoTheLayout) {
    // Builds a check for one grid and sheet. The inner lambda copies the three values, because the
    // parameters are gone by the time it runs.
    const auto grid = [](std::uint32_t cols, std::uint32_t rows, orientation_type sheet) {
        return [=](const job_settings& s) {
            EXPECT_EQ(s.layout.cols, cols);
            EXPECT_EQ(s.layout.rows, rows);
            EXPECT_EQ(s.layout.orientation, sheet);
        };
    };
    // The sheet turns when the grid is not square: 6 pages on an upright sheet become 3 x 2 on a
    // landscape one, and with landscape pages 2 x 3 on a portrait one. For 4, 9 and 16 the grid is
    // the same both ways, so the orientation stays as requested.
    const mapped_case cases[] = {
        // Options of other filters change nothing.
        {"job-uuid=urn:uuid:1 finishings=3 print-color-mode=monochrome number-up=1",
         [](const job_settings& s) {
             EXPECT_EQ(s, job_settings{});
             EXPECT_FALSE(s.fit_page);
         }},
        // number-up: pages that would lie across the sheet turn it (2 and 6).
        {"number-up=2", grid(2, 1, orientation_landscape)},
        {"number-up=2 landscape", grid(1, 2, orientation_portrait)},
        {"number-up=4", grid(2, 2, orientation_printer)},
        {"number-up=6", grid(3, 2, orientation_landscape)},
        {"number-up=6 orientation-requested=4", grid(2, 3, orientation_portrait)},
        {"number-up=9", grid(3, 3, orientation_printer)},
        {"number-up=16 orientation-requested=4", grid(4, 4, orientation_landscape)},
        // dolm-grid: any grid, on the sheet as asked; it wins over number-up.
        {"dolm-grid=3x1 number-up=4 landscape", grid(3, 1, orientation_landscape)},
        {"orientation-requested=3", grid(1, 1, orientation_portrait)},
        {"orientation-requested=5", grid(1, 1, orientation_landscape)},
        {"landscape=false", grid(1, 1, orientation_printer)},
        {"page-left=36 page-right=18.5 page-top=72 page-bottom=0",
         [](const job_settings& s) {
             // The margins are stored as top, right, bottom, left, in twips, 20 to the point: 72
             // gives 1440, 18.5 gives 370 and 36 gives 720. Fractions of a point are therefore
             // accepted.
             EXPECT_EQ(s.layout.margins, (margins_type{1440, 370, 0, 720}));
         }},
        {"cpi=12 lpi=8",
         [](const job_settings& s) {
             // Characters and lines per inch become sizes in twips: 1440 / 12 = 120 and 1440 / 8 =
             // 180.
             EXPECT_EQ(s.layout.char_width, 120u);
             EXPECT_EQ(s.layout.line_height, 180u);
         }},
        {"dolm-fit=132x66 dolm-lines=0",
         [](const job_settings& s) {
             EXPECT_EQ(s.layout.fit_cols, 132u);
             EXPECT_EQ(s.layout.fit_rows, 66u);
             EXPECT_EQ(s.lines_per_page, 0u);
         }},
        {"dolm-background=carta.bmp",
         [](const job_settings& s) {
             ASSERT_EQ(s.layout.bitmaps.size(), 1u);
             EXPECT_EQ(s.layout.bitmaps[0], bitmap_type{"carta.bmp"});
         }},
        {"dolm-fit=auto",
         [](const job_settings& s) {
             EXPECT_TRUE(s.fit_auto);
             // auto only sets a flag; the number of columns is not known yet and stays 0.
             EXPECT_EQ(s.layout.fit_cols, 0u);
         }},
        // number-up shrinks the pages unless the job sizes the characters itself.
        {"number-up=4", [](const job_settings& s) { EXPECT_TRUE(s.fit_page); }},
        {"number-up=4 cpi=15", [](const job_settings& s) { EXPECT_FALSE(s.fit_page); }},
        {"number-up=4 dolm-fit=80x66", [](const job_settings& s) { EXPECT_FALSE(s.fit_page); }},
        {"number-up=4 dolm-fit=auto", [](const job_settings& s) { EXPECT_FALSE(s.fit_page); }},
    };
    for (const mapped_case& c : cases) {
        SCOPED_TRACE(c.options);
        c.check(read(c.options));
    }

    // number-up-layout's eight values are dolm's fill orders, first direction inner.
    const std::pair<const char*, fill_type> layouts[] = {
        {"lrtb", fill_lt}, {"lrbt", fill_lb}, {"rltb", fill_rt}, {"rlbt", fill_rb},
        {"tblr", fill_tl}, {"tbrl", fill_tr}, {"btlr", fill_bl}, {"btrl", fill_br},
    };
    for (const auto& [value, fill] : layouts) {
        EXPECT_EQ(read((std::string("number-up-layout=") + value).c_str()).layout.fill, fill)
            << value;
    }
}

TEST(FilterOptions, RefusesUnknownDolmOptionsAndBadValuesByName) {
    // Each text is the beginning of the expected message; most rows stop before the hint about
    // valid values. 4294967362 is 2^32 + 66 and would pass as 66 lines if it were cut to 32 bits
    // before the check. 1e3 is refused although a decimal fraction is not.
    const std::pair<const char*, const char*> cases[] = {
        {"dolm-colour=red", "opzione sconosciuta: dolm-colour"},
        {"number-up=3", "valore non valido per number-up: 3 (1, 2, 4, 6, 9 o 16)"},
        {"number-up=04x", "valore non valido per number-up: 04x"},
        {"number-up-layout=LRTB", "valore non valido per number-up-layout: LRTB"},
        {"dolm-grid=0x2", "valore non valido per dolm-grid: 0x2"},
        {"dolm-grid=2*2", "valore non valido per dolm-grid: 2*2"},
        {"orientation-requested=8", "valore non valido per orientation-requested: 8"},
        {"landscape=maybe", "valore non valido per landscape: maybe"},
        {"page-top=-1", "valore non valido per page-top: -1"},
        {"page-left=1e3", "valore non valido per page-left: 1e3"},
        {"page-right=28801", "valore non valido per page-right: 28801"},
        {"cpi=0", "valore non valido per cpi: 0"},
        {"lpi=", "valore non valido per lpi: "},
        {"dolm-fit=132", "valore non valido per dolm-fit: 132"},
        {"dolm-fit=132x66x1", "valore non valido per dolm-fit: 132x66x1"},
        {"dolm-fit=Auto", "valore non valido per dolm-fit: Auto"},
        {"dolm-lines=-5", "valore non valido per dolm-lines: -5"},
        {"dolm-lines=4294967362", "valore non valido per dolm-lines: 4294967362"},
    };
    for (const auto& [options, error] : cases) {
        try {
            read(options);
            ADD_FAILURE() << options << " was accepted";
        } catch (const job_option_error& e) {
            // rfind with position 0 tries a match at the start only, so this is a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(error, 0), 0u) << e.what();
        }
    }
    // The number of copies is read from a text of its own, not from the option string, but fails
    // with the same exception type.
    EXPECT_EQ(read_job_copies("3"), 3u);
    EXPECT_THROW(read_job_copies("0"), job_option_error);
    EXPECT_THROW(read_job_copies("x"), job_option_error);
}

TEST(FilterOptions, FitsAWholePageIntoEachCell) {
    // A4 (11906 x 16838 twips) inside the default quarter-inch cell margins: 77 characters of
    // 144 twips and 67 lines of 240; across a landscape page the other way round.
    const paper_size a4;
    job_settings portrait = read("number-up=4");
    fit_page_into_cells(portrait, a4);
    // The cell margins take 360 twips on each side: (11906 - 720) / 144 = 77.7 and (16838 - 720) /
    // 240 = 67.2, both rounded down so that no part of a character or line is cut off.
    EXPECT_EQ(portrait.layout.fit_cols, 77u);
    EXPECT_EQ(portrait.layout.fit_rows, 67u);
    job_settings landscape = read("number-up=2 landscape cpi=10");
    fit_page_into_cells(landscape, a4);  // sized by the job: no fit
    // cpi=10 is the same 144 twips as the default width, yet it turns the fit off: what counts is
    // that the job gave a size, not which one.
    EXPECT_EQ(landscape.layout.fit_cols, 0u);
    landscape = read("number-up=2 landscape");
    fit_page_into_cells(landscape, a4);
    // With the sides swapped, (16838 - 720) / 144 gives 111 and (11906 - 720) / 240 gives 46.
    EXPECT_EQ(landscape.layout.fit_cols, 111u);
    EXPECT_EQ(landscape.layout.fit_rows, 46u);
}

TEST(FilterOptions, BackgroundIsAFileOfTheFolderOnly) {
    test_support::temp_dir dir;
    // Two bytes are enough, as background_file finds the file without needing a complete bitmap in
    // it.
    test_support::write_file(dir.file("carta.bmp"), "BM");
    std::filesystem::create_directory(dir.path() / "sub");
    // The link's target is relative and is resolved from the folder that holds the link.
    std::filesystem::create_symlink("carta.bmp", dir.path() / "link.bmp");
    const std::string folder = dir.path().string();
    EXPECT_EQ(background_file(folder, "carta.bmp"), (dir.path() / "carta.bmp").string());
    // A link the administrator put in the folder is theirs to choose.
    EXPECT_EQ(background_file(folder, "link.bmp"), (dir.path() / "link.bmp").string());
    // Names that are no plain file name are refused by their form: sub/carta.bmp fails for its
    // separator, even though it would stay inside the folder.
    for (const char* name : {"", ".", "..", "../carta.bmp", "/etc/passwd", "sub/carta.bmp"}) {
        try {
            background_file(folder, name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const job_option_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "valore non valido per dolm-background: " + std::string(name) +
                          " (il nome di un file della cartella " + folder + ")");
        }
    }
    // These names are well formed but lead to no file, which gives a different message. The
    // directory sub exists and is still reported as not found.
    for (const char* name : {"missing.bmp", "sub"}) {
        try {
            background_file(folder, name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const job_option_error& e) {
            EXPECT_EQ(std::string(e.what()), "sfondo non trovato: " + folder + "/" + name);
        }
    }
}

}  // namespace
}  // namespace dolm

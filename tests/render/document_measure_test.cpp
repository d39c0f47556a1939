// The measure -fit auto takes of a document, and the warning the page printer gives when text
// runs past its cells.
#include "dolm/render/document_measure.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dolm/render/gdi_printer.h"
#include "dolm/render/interpreter.h"
#include "tests/render/recording_device.h"

namespace {

using dolm::document_measure;

// Each row feeds a document through interpret() into a measure and checks two maxima: the widest
// line, in columns of 10 cpi, and the deepest line that shows on a page. Widths at other pitches
// are converted to 10 cpi columns and rounded up: 17 characters at 17 cpi are 10 columns, while 18
// are about 10.6 and count as 11.
TEST(DocumentMeasure, WidestLineAtItsPitchesAndLongestPage) {
    const std::string x75(75, 'x');
    struct row {
        const char* why;
        std::string document;
        unsigned lines_per_page;
        std::uint32_t columns;
        std::uint32_t lines;
    };
    const row rows[] = {
        {"empty", "", 66, 0, 0},
        {"only blanks and empty lines", "   \n\n\t\n", 66, 0, 0},
        {"ten columns at 10 cpi", "0123456789\n", 66, 10, 1},
        {"17 cpi: 17 characters in 10 columns", "\x0f" + std::string(17, 'c') + "\n", 66, 10, 1},
        {"17 cpi: a part of a column counts whole", "\x0f" + std::string(18, 'c') + "\n", 66, 11,
         1},
        {"12, 15 and 20 cpi after 10 cpi",
         "ab\x1bM" + std::string(12, 'm') + "\x1bg" + std::string(15, 'g') + "\x1bN" +
             std::string(20, 'n') + "\n",
         66, 2 + 10 + 10 + 10, 1},
        {"trailing blanks show nothing", "abc     \nab\n", 66, 3, 2},
        {"underlined blanks show", "abc\x1bU1   \x1bU0  \n", 66, 6, 1},
        {"a tab's blanks count before text", "a\tb\n", 66, 9, 1},
        {"??? of an unknown escape is text", "\x1bzab\n", 66, 6, 1},
        {"the deepest line that shows, on any page", "a\n\nb\n\n\n\fa\nb\nc\nd\n\n", 66, 1, 4},
        {"pages of -len", std::string(70, '\n') + "x\n", 66, 1, 5},
        {"without -len a page ends only at a form feed", std::string(70, '\n') + "x\n", 0, 1, 71},
        {"the widest of all lines", x75 + "\n" + x75 + "y\n" + "z\n", 66, 76, 3},
    };
    for (const row& r : rows) {
        // A new measure for each row starts at 0 columns and 0 lines, the values the first two
        // rows expect, so no maximum carries over from the row before.
        document_measure measure;
        std::istringstream in(r.document);
        dolm::interpret(measure, in, r.lines_per_page);
        EXPECT_EQ(measure.widest_columns(), r.columns) << r.why;
        EXPECT_EQ(measure.longest_page(), r.lines) << r.why;
    }
}

// On the recording device's sheet of 11520 x 15840 twips with the default cell margins, a cell
// holds 75 columns of 144 twips and 63 lines of 240. The drawing is the same with and without
// the warning; only text that shows counts.
TEST(CutTextWarning, GivesTheWidestLineTheLongestPageWhatACellHoldsAndTheFit) {
    const std::string x75(75, 'x');
    // The measured columns and lines go into the message twice, once as what the text needs and
    // once as the -fit to use, so the advice must match the measure exactly.
    const auto warning = [](const std::string& columns, const std::string& lines,
                            const std::string& holds) {
        return "testo fuori dalla cella: la riga più larga ha " + columns +
               " colonne (a 10 CPI) e la pagina più lunga " + lines +
               " righe, ma la cella ne contiene " + holds + "; con -fit " + columns + ":" + lines +
               " (o -fit auto) entra tutto";
    };
    struct row {
        const char* why;
        std::string document;
        std::uint32_t fit_cols;
        std::string expected;
    };
    // The cell holds (11520 - 720) / 144 = 75 columns and (15840 - 720) / 240 = 63 lines, with
    // margins of 360 on each side. At 17 cpi a character is 84 twips wide, so 127 take 10668 of
    // the 10800 twips. With a fit of 77 a column shrinks to 140 twips and 77 of them take 10780,
    // which is why the advised fit clears the warning.
    const row rows[] = {
        {"a full line fits", x75 + "\n", 0, ""},
        {"one column more", x75 + "y\n", 0, warning("76", "1", "75 x 63")},
        {"blanks past the edge show nothing", x75 + "     \n", 0, ""},
        {"underlined blanks past the edge show", x75 + "\x1bU1 \n", 0,
         warning("76", "1", "75 x 63")},
        {"127 characters at 17 cpi are drawn in 75 columns", "\x0f" + std::string(127, 'c') + "\n",
         0, ""},
        {"a page of 64 lines", std::string(63, '\n') + "x\n", 0, warning("1", "64", "75 x 63")},
        {"a fit that is too narrow", x75 + "yz\n", 76, warning("77", "1", "76 x 63")},
        {"the fit the warning gives", x75 + "yz\n", 77, ""},
    };
    for (const row& r : rows) {
        std::istringstream in;
        std::ostringstream out;
        dolm::local_client client(in, out);
        test_support::recording_device dc;
        dolm::document_layout layout;
        layout.fit_cols = r.fit_cols;
        dolm::gdi_printer printer(dc, client, layout);
        std::istringstream document(r.document);
        // With 0 lines per page just a form feed ends a page, so the 64 lines of the long row stay
        // together on one page and overrun the 63 that fit.
        dolm::interpret(printer, document, 0);
        EXPECT_EQ(printer.cut_text_warning(), r.expected) << r.why;
    }
}

}  // namespace

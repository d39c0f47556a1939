// Media names to sheets: self-describing names of any class, short names, lists.
#include <optional>

#include <gtest/gtest.h>

#include "dolm/platform/paper.h"

namespace {

TEST(MediaPaper, NamesGiveTheirSheetPortrait) {
    struct row {
        const char* name;
        double width;  // points
        double height;
    };
    const row rows[] = {
        {"iso_a4_210x297mm", 595.28, 841.89},
        {"na_letter_8.5x11in", 612, 792},
        {"na_legal_8.5x14in", 612, 1008},
        {"jis_b5_182x257mm", 515.91, 728.50},
        {"om_small-photo_100x150mm", 283.46, 425.20},
        {"na_index-4x6_4x6in", 288, 432},
        {"custom_wide_297x210mm", 595.28, 841.89},  // given landscape, taken portrait
        {"A4", 595.28, 841.89},
        {"letter", 612, 792},
        {"LEGAL", 612, 1008},
        {"na-letter", 612, 792},
        {"iso_a5_148x210mm,tray-1", 419.53, 595.28},
        {"tray-1,Letter", 612, 792},
    };
    for (const row& r : rows) {
        const std::optional<dolm::paper_size> paper = dolm::media_paper(r.name);
        // An assertion, not an expectation: the next two checks dereference the optional, which
        // must not happen when it is empty.
        ASSERT_TRUE(paper.has_value()) << r.name;
        // A point is 1/72 inch, so 210 mm give 210 / 25.4 * 72 = 595.2756 points and 8.5 in give
        // 612. The tolerance covers the table's rounding to two decimals.
        EXPECT_NEAR(paper->width_pt, r.width, 0.01) << r.name;
        EXPECT_NEAR(paper->height_pt, r.height, 0.01) << r.name;
    }
}

TEST(MediaPaper, UnknownOrMalformedNamesGiveNone) {
    // A size needs two positive dimensions and the unit mm or in, so 210x297cm, 0x297mm and a
    // third dimension all fail. A list needs an entry that names a sheet: "tray-1," has none.
    for (const char* name :
         {"", "a44", "iso_a4", "iso_a4_210x297", "iso_a4_210x297cm", "iso_a4_0x297mm",
          "iso_a4_x297mm", "iso_a4_210xmm", "iso_a4_-210x297mm", "iso_a4_210x297x1mm",
          "na_huge_99999x11in", "_210x297mm", "tray-1,"}) {
        EXPECT_FALSE(dolm::media_paper(name).has_value()) << name;
    }
}

}  // namespace

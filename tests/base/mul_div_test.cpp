// The one mul_div of both programs.
#include "dolm/base/mul_div.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(MulDiv, RoundsToNearestThroughSixtyFourBits) {
    struct row {
        std::int32_t a, b, c, expected;
    };
    const row rows[] = {
        {2970, 1440, 254, 16838},  // lorvin's page width of 297 mm
        {4800, 1440, 600, 11520},
        {4961, 1440, 600, 11906},  // 11906.4
        {7, 1, 2, 4},
        {-7, 1, 2, -4},  // halves away from zero
        {7, 1, 3, 2},
        {180, 316, 240, 237},
        {100, 56693, 3780, 1500},
        {2000000000, 2000000000, 2000000000, 2000000000},  // the product needs 64 bits
        {5, 3, -2, -8},
        {1, 1, 0, -1},           // no divisor
        {2000000000, 4, 1, -1},  // does not fit
    };
    for (const row& r : rows)
        EXPECT_EQ(dolm::mul_div(r.a, r.b, r.c), r.expected) << r.a << "*" << r.b << "/" << r.c;
    static_assert(dolm::mul_div(2970, 1440, 254) == 16838);
}

}  // namespace

// mul_div: a * b / c as the page arithmetic of both programs needs it (twips, device pixels,
// zoom), rounded as the GDI's MulDiv rounds: to the nearest integer, halves away from zero,
// through a 64-bit product. -1 when c is 0 or the result does not fit in 32 bits.
//
// dolm's page printer and lorvin's view and printing share this one header, so both round alike.
#pragma once

#include <cstdint>
#include <limits>

namespace dolm {

constexpr std::int32_t mul_div(std::int32_t a, std::int32_t b, std::int32_t c) noexcept {
    if (c == 0) return -1;
    std::int64_t product = std::int64_t{a} * b;
    std::int64_t divisor = c;
    if (divisor < 0) product = -product, divisor = -divisor;
    const std::int64_t half = divisor / 2;
    const std::int64_t result =
        product >= 0 ? (product + half) / divisor : -((-product + half) / divisor);
    if (result > std::numeric_limits<std::int32_t>::max() ||
        result < std::numeric_limits<std::int32_t>::min())
        return -1;
    return static_cast<std::int32_t>(result);
}

}  // namespace dolm

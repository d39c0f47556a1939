// What every decode of a fuzzed image must give: the size its checks declared, or a one-line
// reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dolm/platform/bmp_pixbuf.h"

namespace fuzz_support {

inline void expect(bool ok) {
    if (!ok) __builtin_trap();
}

// Decodes `data`; a decoded image must be `acceptable` to the checks and have their size.
inline void check_decode(const std::uint8_t* data, std::size_t size, bool acceptable,
                         std::int32_t width, std::int32_t height) {
    dolm::rgb_image image;
    std::string error;
    const bool decoded = dolm::decode_image(data, size, image, error);
    expect(!decoded || acceptable);
    if (decoded) {
        expect(image.width == width && image.height == height);
        expect(image.pixels.size() ==
               static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    } else {
        expect(!error.empty() && error.find('\n') == std::string::npos);
    }
}

}  // namespace fuzz_support

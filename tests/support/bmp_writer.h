// Writes small BMP files for tests: 24 bits per pixel, bottom-up (or top-down), with a chosen
// pixel density. Pixels come from a function of (column, row from the top).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace test_support {

// Builds a complete uncompressed BMP in memory and returns its bytes as a string: file header,
// info header, then the padded rows. make_bmp takes every size from this spec, so width and height
// must be positive; top_down alone decides the row order. The pixel function always sees row 0 as
// the top one.
struct bmp_spec {
    std::int32_t width = 4;
    std::int32_t height = 2;
    std::int32_t x_pixels_per_metre = 3780;  // 96 dpi
    std::int32_t y_pixels_per_metre = 3780;
    bool top_down = false;
    std::function<std::uint32_t(int col, int row)> pixel = {};  // 0xRRGGBB; null: white
};

inline std::string make_bmp(const bmp_spec& picture) {
    // Rows are padded to a multiple of four bytes: width 5 needs 15, and (15 + 3) & ~3 gives 16.
    const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * 3 + 3) & ~3u;
    const std::uint32_t data = stride * static_cast<std::uint32_t>(picture.height);
    std::string bytes;
    auto put16 = [&](std::uint32_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8 & 0xFF);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    bytes += "BM";
    // The pixels start at byte 54, after 14 bytes of file header and 40 of info header.
    put32(54 + data);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<std::uint32_t>(picture.width));
    // A negative height marks the rows as stored top first.
    put32(static_cast<std::uint32_t>(picture.top_down ? -picture.height : picture.height));
    put16(1);
    put16(24);
    put32(0);
    put32(data);
    put32(static_cast<std::uint32_t>(picture.x_pixels_per_metre));
    put32(static_cast<std::uint32_t>(picture.y_pixels_per_metre));
    put32(0);
    put32(0);
    for (int r = 0; r < picture.height; ++r) {
        // Bottom-up with height 2 writes row 1, then row 0.
        const int row = picture.top_down ? r : picture.height - 1 - r;
        std::string line;
        for (int col = 0; col < picture.width; ++col) {
            const std::uint32_t rgb = picture.pixel ? picture.pixel(col, row) : 0xFFFFFF;
            // BMP stores blue first, then green and red.
            line += static_cast<char>(rgb & 0xFF);
            line += static_cast<char>(rgb >> 8 & 0xFF);
            line += static_cast<char>(rgb >> 16 & 0xFF);
        }
        line.resize(stride, '\0');
        bytes += line;
    }
    return bytes;
}

}  // namespace test_support

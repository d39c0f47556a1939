// Checks that a drawn frame joins up: in a grey picture holding one box and nothing else, the
// longest unbroken dark runs of its sides against the size of the box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct gray_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row by row, 0 black, 255 white
    std::uint8_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// A binary PGM picture (P5, 8 bits), as pdftoppm -gray writes it; empty when malformed.
gray_image read_pgm(const std::string& bytes);

struct frame_runs {
    int box_width = 0;  // bounding box of the dark pixels; 0 when there are none
    int box_height = 0;
    // Longest unbroken dark run of any column in the left (right) third of the box, and of any
    // row in the top (bottom) third.
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Dark: below `threshold`.
frame_runs measure_frame(const gray_image& image, int threshold = 128);

// Every side runs through at least `share` of the box: no gap between cells or lines.
bool frame_is_closed(const frame_runs& runs, double share = 0.9);

std::string describe(const frame_runs& runs);

}  // namespace test_support

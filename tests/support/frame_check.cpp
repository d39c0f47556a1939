/*
 * Decodes a binary PGM picture and measures how unbroken the sides of the dark box in it are. The
 * pixels from read_pgm go to measure_frame, which finds the bounding box and the longest dark run
 * near each edge; frame_is_closed then holds those runs against a share of the box. A picture that
 * fails to decode stays 0x0, so it measures as having no box and counts as not closed.
 */
#include "tests/support/frame_check.h"

#include <algorithm>
#include <sstream>

namespace test_support {

namespace {

// Reads the next number of a PGM header, skipping blanks and comments.
bool header_number(const std::string& bytes, std::size_t& at, int& value) {
    while (at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        } else if (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                   bytes[at] == '\t') {
            ++at;
        } else {
            break;
        }
    }
    if (at >= bytes.size() || bytes[at] < '0' || bytes[at] > '9') return false;
    value = 0;
    // The cap stops after six digits at most, so value stays within 999999 and the int cannot
    // overflow.
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && value < 100000)
        value = value * 10 + (bytes[at++] - '0');
    return true;
}

}  // namespace

gray_image read_pgm(const std::string& bytes) {
    gray_image image;
    std::size_t at = 2;
    int width = 0, height = 0, maximum = 0;
    // Besides the three numbers, a byte must be left after them, since the blank is stepped over
    // unseen. In "P5\n2 1\n255\n" the numbers end at offset 10 and the pixels start at 11.
    if (bytes.compare(0, 2, "P5") != 0 || !header_number(bytes, at, width) ||
        !header_number(bytes, at, height) || !header_number(bytes, at, maximum) || maximum != 255 ||
        at >= bytes.size())
        return image;
    ++at;  // the one blank after the header
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (bytes.size() - at < size) return image;
    image.width = width;
    image.height = height;
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return image;
}

frame_runs measure_frame(const gray_image& image, int threshold) {
    frame_runs runs;
    // The box starts inside out, so the first dark pixel sets all four edges; x1 still at -1 means
    // there was none.
    int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) >= threshold) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return runs;
    runs.box_width = x1 - x0 + 1;
    runs.box_height = y1 - y0 + 1;
    auto column_run = [&](int x) {
        int best = 0, current = 0;
        for (int y = y0; y <= y1; ++y) {
            // A light pixel resets the run, so a gap splits a side and the longer part counts.
            current = image.at(x, y) < threshold ? current + 1 : 0;
            best = std::max(best, current);
        }
        return best;
    };
    auto row_run = [&](int y) {
        int best = 0, current = 0;
        for (int x = x0; x <= x1; ++x) {
            current = image.at(x, y) < threshold ? current + 1 : 0;
            best = std::max(best, current);
        }
        return best;
    };
    // A box 10 wide searches 3 columns on each side; one 2 wide would search 2 / 3 = 0, hence the
    // minimum of 1.
    const int third_w = std::max(1, runs.box_width / 3), third_h = std::max(1, runs.box_height / 3);
    for (int x = x0; x < x0 + third_w; ++x) runs.left = std::max(runs.left, column_run(x));
    for (int x = x1; x > x1 - third_w; --x) runs.right = std::max(runs.right, column_run(x));
    for (int y = y0; y < y0 + third_h; ++y) runs.top = std::max(runs.top, row_run(y));
    for (int y = y1; y > y1 - third_h; --y) runs.bottom = std::max(runs.bottom, row_run(y));
    return runs;
}

bool frame_is_closed(const frame_runs& r, double share) {
    if (r.box_width == 0) return false;
    // Left and right run down the box and are held against its height, top and bottom against its
    // width: a 200x100 box at 0.9 needs runs of 90 and 180.
    const double w = r.box_width * share, h = r.box_height * share;
    return r.left >= h && r.right >= h && r.top >= w && r.bottom >= w;
}

std::string describe(const frame_runs& r) {
    std::ostringstream out;
    out << "box " << r.box_width << "x" << r.box_height << ", runs left " << r.left << " right "
        << r.right << " top " << r.top << " bottom " << r.bottom;
    return out.str();
}

}  // namespace test_support

// The size and density of a background image, read by our own code from the start of its file:
// a BMP (the headers of bmp_header.h), a PNG (its IHDR chunk and the pHYs chunk before the
// image data) or a JPEG (its frame header and the JFIF density before the scan). Plain code on
// bytes; no system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dolm {

enum class image_format { unknown, bmp, png, jpeg };

// The format the first bytes of a file announce (at least 8 of them to tell; fewer: unknown).
image_format sniff_image(const unsigned char* data, std::size_t size);

struct image_header {
    image_format format = image_format::unknown;
    std::int32_t width = 0;  // pixels
    std::int32_t height = 0;
    std::int32_t x_pixels_per_metre = 0;  // 0 when the file gives none
    std::int32_t y_pixels_per_metre = 0;
};

// Reads exactly `size` bytes of the file, in order, into `into`; false when the file ends
// before (or cannot be read).
using image_reader = std::function<bool(unsigned char* into, std::size_t size)>;

// Reads the header of a PNG or JPEG file through `read`, from the file's first byte. Returns
// false with a one-line reason in `error` for a file that is neither, is damaged, ends early
// (`short_file` then true), or declares no size or a size beyond the limits of
// check_image_size. Reads no further than the header needs.
bool read_image_header(const image_reader& read, image_header& header, std::string& error,
                       bool& short_file);

// The same for a whole file held in memory, BMPs included (check_bmp_file's checks); a JPEG must
// also be complete (its scan ends with the end-of-image marker).
bool check_image_file(const unsigned char* data, std::size_t size, image_header& header,
                      std::string& error);

// True for a size within the limits of any background (bmp_max_side, bmp_max_pixels).
bool image_size_allowed(std::int64_t width, std::int64_t height);

}  // namespace dolm

// Decoding a background image (BMP, PNG or JPEG) into pixels with gdk-pixbuf.
//
// gdk-pixbuf is the image library the desktop itself trusts for these formats (it is
// maintained, fuzzed upstream, and already installed with the drawing stack), and it decodes
// every variant they have: BMP palettes, RLE, bit fields, top-down rows and OS/2 headers; PNG
// at every depth, with palettes, alpha and interlacing; baseline and progressive JPEG, grey,
// RGB and CMYK. The loader of the file's own format is asked for by name, so no other loader
// ever sees the bytes; our own checks vet the file first (check_bmp_file, the PNG and JPEG
// headers of image_header.h), and the loader is held to the size checked, so nothing is
// allocated beyond the image's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dolm {

struct rgb_image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows from the top, width per row
    // The image's share of the process's decoding budget (decode_cost of its size): held as
    // long as the image, so what a holder makes of its pixels (a PDF image, its compressed
    // form) is counted until the image is destroyed.
    std::shared_ptr<void> budget;
};

// Bytes a decode of a width x height image reserves from the process's decoding budget.
std::uint64_t decode_cost(std::int32_t width, std::int32_t height);

// Decodes the whole file held in `data`. Returns false with a one-line reason in `error` for a
// file that is not a BMP, PNG or JPEG, is unsupported, larger than its bytes allow or than any
// background (bmp_max_side, bmp_max_pixels), damaged, or whose decode alone costs more than the
// process's decoding budget (DOLM_DECODE_BUDGET_BYTES). A BMP's alpha is dropped: its pixels
// are copied as they are, like a SRCCOPY blit does; a PNG's transparent parts are composed over
// white, the paper they show. Thread-safe: decoded images of all threads share the budget (each
// holds its share until it is destroyed), and a decode waits while the others hold too much of
// it.
bool decode_image(const unsigned char* data, std::size_t size, rgb_image& image,
                  std::string& error);

// Reads and decodes an image file. On failure `code` is the errno of the read, or EINVAL for a
// file that cannot be decoded, with `error` saying why.
bool load_image_file(const std::string& path, rgb_image& image, std::uint32_t& code,
                     std::string& error);

}  // namespace dolm

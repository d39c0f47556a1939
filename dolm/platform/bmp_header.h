// The headers of a BMP file, read by our own code: the 14-byte file header and the information
// header that follows it (the 12-byte OS/2 core header, or the 40-byte Windows header and its
// longer versions). Plain code on bytes; no system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dolm {

inline constexpr std::size_t bmp_file_header_size = 14;
inline constexpr std::size_t bmp_info_header_size = 40;

// Pixel densities that a BMP does not give (0, negative, or the core header that has none) are
// taken as 96 dots per inch.
inline constexpr std::int32_t bmp_default_pixels_per_metre = 3780;

struct bmp_header {
    std::uint32_t file_size = 0;     // as declared in the file header
    std::uint32_t pixel_offset = 0;  // where the pixel data starts
    std::uint32_t info_size = 0;     // 12 (core) or 16..124
    std::int32_t width = 0;          // pixels
    std::int32_t height = 0;         // pixels, always positive (see top_down)
    bool top_down = false;
    std::uint16_t planes = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG, ...
    std::int32_t x_pixels_per_metre = 0;  // as declared; 0 when the header has none
    std::int32_t y_pixels_per_metre = 0;
    std::uint32_t colors_used = 0;  // palette entries declared; 0 = the default for bit_count
};

// Reads the file header and the information header from the first bytes of a file (at least
// 14 + 12 bytes for a core header, 14 + 40 for the others). Returns false with a one-line reason
// in `error` when they are not the headers of a BMP image.
bool parse_bmp_header(const unsigned char* data, std::size_t size, bmp_header& header,
                      std::string& error);

// Largest image accepted, in pixels per side and in total: beyond these a decoded image would
// take more memory than any background needs (a 600 dpi A3 sheet is 7016 x 9921).
inline constexpr std::int32_t bmp_max_side = 32767;
inline constexpr std::int64_t bmp_max_pixels = std::int64_t{1} << 26;

// Checks a whole file before it is decoded: the headers, a supported pixel format, and that
// the declared dimensions fit the bytes the file really has (uncompressed rows must all be
// present; run-length data cannot expand beyond 256 pixels per byte; the palette lies between
// the headers and the end of the file). Returns false with a
// one-line reason. After it passes, decoding allocates no more than the image's pixels.
bool check_bmp_file(const unsigned char* data, std::size_t size, bmp_header& header,
                    std::string& error);

}  // namespace dolm

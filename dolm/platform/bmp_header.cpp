/*
 * Decodes BMP headers from raw little-endian bytes and decides whether a whole file may be
 * decoded. check_bmp_file first runs parse_bmp_header to fill the header, then tests dimensions,
 * pixel format, pixel offset, palette and pixel data in that order, because the later arithmetic
 * relies on the earlier limits. A failure stores its reason in error and returns false, and the
 * header may then be only partly filled. No state is kept between calls.
 */
#include "dolm/platform/bmp_header.h"

namespace dolm {

namespace {

std::uint16_t u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const unsigned char* p) {
    // The casts come before the shifts because a top byte of 0x80 or more, shifted by 24 as a
    // signed int, would not fit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t i32(const unsigned char* p) {
    return static_cast<std::int32_t>(u32(p));
}

// The Windows versions of the information header; other sizes above 12 are OS/2 version 2.
bool windows_info_size(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3,
                        bi_alphabitfields = 6;

}  // namespace

bool parse_bmp_header(const unsigned char* data, std::size_t size, bmp_header& header,
                      std::string& error) {
    header = bmp_header{};
    // These 18 bytes cover the file header and the length field, which must be read before the
    // full size needed is known.
    if (size < bmp_file_header_size + 4) {
        error = "file troppo corto per un'immagine BMP";
        return false;
    }
    if (data[0] != 'B' || data[1] != 'M') {
        error = "il file non e' un'immagine BMP";
        return false;
    }
    header.file_size = u32(data + 2);
    header.pixel_offset = u32(data + 10);
    const unsigned char* info = data + bmp_file_header_size;
    header.info_size = u32(info);
    const std::uint32_t s = header.info_size;
    // Every length from 16 to 64 passes, but above 64 only 108 and 124 do.
    if (s != 12 && (s < 16 || (s > 64 && !windows_info_size(s)))) {
        error = "intestazione BMP di dimensione non valida";
        return false;
    }
    if (size < bmp_file_header_size + (s == 12 ? 12 : bmp_info_header_size)) {
        error = "file troppo corto per un'immagine BMP";
        return false;
    }
    // Held in 64 bits so that negating a height of -2147483648 cannot overflow; the result,
    // 2147483648, is refused below.
    std::int64_t height = 0;
    if (s == 12) {
        header.width = u16(info + 4);
        height = u16(info + 6);
        header.planes = u16(info + 8);
        header.bit_count = u16(info + 10);
    } else {
        header.width = i32(info + 4);
        height = i32(info + 8);
        header.planes = u16(info + 12);
        header.bit_count = u16(info + 14);
        // Fields beyond the header's own length are not part of it (short OS/2 headers).
        if (s >= 20) header.compression = u32(info + 16);
        if (s >= 28) header.x_pixels_per_metre = i32(info + 24);
        if (s >= 32) header.y_pixels_per_metre = i32(info + 28);
        if (s >= 36) header.colors_used = u32(info + 32);
        // OS/2 gives compressions 3 and 4 other meanings (Huffman, RLE24): none supported.
        if (!windows_info_size(s) && header.compression >= bi_bitfields) header.compression = 0x100;
    }
    header.top_down = height < 0;
    header.height = static_cast<std::int32_t>(height < 0 ? -height : height);
    if (height < 0 && -height > INT32_MAX) {
        error = "dimensioni dell'immagine BMP non valide";
        return false;
    }
    return true;
}

bool check_bmp_file(const unsigned char* data, std::size_t size, bmp_header& header,
                    std::string& error) {
    if (!parse_bmp_header(data, size, header, error)) return false;
    const std::int64_t w = header.width, h = header.height;
    // The sides are limited before they are multiplied: 32767 x 2048 passes with 67106816 pixels,
    // while 32767 x 2049 is refused.
    if (w < 1 || h < 1 || w > bmp_max_side || h > bmp_max_side || w * h > bmp_max_pixels) {
        error = "dimensioni dell'immagine BMP non valide o eccessive";
        return false;
    }
    if (header.planes != 1) {
        error = "immagine BMP con numero di piani non valido";
        return false;
    }
    const std::uint32_t c = header.compression;
    const unsigned bits = header.bit_count;
    const bool plain = c == bi_rgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                       bits == 24 || bits == 32);
    const bool fields = (c == bi_bitfields || c == bi_alphabitfields) && (bits == 16 || bits == 32);
    const bool rle = (c == bi_rle8 && bits == 8) || (c == bi_rle4 && bits == 4);
    // An OS/2 header whose compression was replaced by 0x100 matches none of the three groups and
    // ends here.
    if (!plain && !fields && !rle) {
        error = "formato dei pixel BMP non supportato";
        return false;
    }
    if (rle && header.top_down) {
        error = "immagine BMP compressa dall'alto in basso non valida";
        return false;
    }
    const std::uint64_t headers = bmp_file_header_size + std::uint64_t{header.info_size};
    // The upper limit keeps the subtraction that gives the available bytes from wrapping around.
    if (header.pixel_offset < headers || header.pixel_offset > size) {
        error = "posizione dei pixel BMP fuori dal file";
        return false;
    }
    // Decoders allocate the declared palette before reading it: it must be in the file.
    const std::uint64_t entry = header.info_size == 12 ? 3 : 4;
    if (headers + std::uint64_t{header.colors_used} * entry > size) {
        error = "tavolozza BMP dichiarata piu' grande del file";
        return false;
    }
    const std::uint64_t available = size - header.pixel_offset;
    if (rle) {
        // For example, 1000 x 1000 pixels need at least 3907 bytes of run-length data, since 3906
        // * 256 is only 999936.
        if (available * 256 < static_cast<std::uint64_t>(w * h)) {
            error = "immagine BMP dichiarata piu' grande del file";
            return false;
        }
    } else {
        // Rows are padded to whole 4-byte words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
        // gives 4 words, so 16 bytes.
        const std::uint64_t stride = (static_cast<std::uint64_t>(w) * bits + 31) / 32 * 4;
        if (stride * static_cast<std::uint64_t>(h) > available) {
            error = "immagine BMP dichiarata piu' grande del file";
            return false;
        }
    }
    return true;
}

}  // namespace dolm

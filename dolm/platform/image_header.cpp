#include "dolm/platform/image_header.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "dolm/platform/bmp_header.h"

namespace dolm {

namespace {

constexpr std::array<unsigned char, 8> png_signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::uint16_t be16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Passes over `size` bytes of the file.
bool skip(const image_reader& read, std::uint64_t size) {
    std::array<unsigned char, 4096> scratch;
    while (size > 0) {
        const std::size_t step = size < scratch.size() ? static_cast<std::size_t>(size) : 4096;
        if (!read(scratch.data(), step)) return false;
        size -= step;
    }
    return true;
}

bool fail(std::string& error, const char* why) {
    error = why;
    return false;
}

// A density in dots per inch, as pixels per metre.
std::int32_t per_metre_from_inch(unsigned dpi) {
    return static_cast<std::int32_t>(std::lround(dpi * 10000.0 / 254.0));
}

// IHDR first, then the chunks up to the image data; pHYs in metres gives the density.
bool read_png(const image_reader& read, image_header& header, std::string& error,
              bool& short_file) {
    unsigned char head[8 + 8 + 13 + 4];
    if (!read(head + 8, 8)) return short_file = true, fail(error, "PNG troncato");
    if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return fail(error, "immagine PNG senza intestazione IHDR");
    if (!read(head + 16, 13 + 4)) return short_file = true, fail(error, "PNG troncato");
    const std::uint32_t width = be32(head + 16), height = be32(head + 20);
    if (!image_size_allowed(width, height))
        return fail(error, "dimensioni dell'immagine PNG non valide o eccessive");
    header.width = static_cast<std::int32_t>(width);
    header.height = static_cast<std::int32_t>(height);
    for (;;) {
        unsigned char chunk[8];
        if (!read(chunk, sizeof chunk)) return short_file = true, fail(error, "PNG troncato");
        const std::uint32_t length = be32(chunk);
        if (length > 0x7FFFFFFF) return fail(error, "immagine PNG danneggiata");
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0)
            return true;
        if (std::memcmp(chunk + 4, "pHYs", 4) == 0 && length == 9) {
            unsigned char phys[9 + 4];
            if (!read(phys, sizeof phys)) return short_file = true, fail(error, "PNG troncato");
            const std::uint32_t x = be32(phys), y = be32(phys + 4);
            // Unit 1 is the metre; 0 gives only the pixels' aspect.
            if (phys[8] == 1 && x > 0 && y > 0 && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF) {
                header.x_pixels_per_metre = static_cast<std::int32_t>(x);
                header.y_pixels_per_metre = static_cast<std::int32_t>(y);
            }
            continue;
        }
        if (!skip(read, std::uint64_t{length} + 4))
            return short_file = true, fail(error, "PNG troncato");
    }
}

// The segments up to the frame header (SOF0 to SOF15 but DHT, JPG and DAC); the JFIF segment
// gives the density in dots per inch or per centimetre. The first marker's 0xFF is read.
bool read_jpeg(const image_reader& read, image_header& header, std::string& error,
               bool& short_file) {
    for (bool marker_started = true;; marker_started = false) {
        unsigned char byte = 0xFF;
        if (!marker_started && !read(&byte, 1))
            return short_file = true, fail(error, "JPEG troncato");
        if (byte != 0xFF) return fail(error, "immagine JPEG danneggiata");
        // Fill bytes may precede a marker.
        do {
            if (!read(&byte, 1)) return short_file = true, fail(error, "JPEG troncato");
        } while (byte == 0xFF);
        const unsigned marker = byte;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return fail(error, "immagine JPEG senza intestazione di quadro");
        // Below 0xC0 only TEM (above) is a marker; the rest are reserved.
        if (marker < 0xC0) return fail(error, "immagine JPEG danneggiata");
        unsigned char length_bytes[2];
        if (!read(length_bytes, 2)) return short_file = true, fail(error, "JPEG troncato");
        const std::uint16_t length = be16(length_bytes);
        if (length < 2) return fail(error, "immagine JPEG danneggiata");
        std::vector<unsigned char> segment(length - 2u);
        if (!read(segment.data(), segment.size()))
            return short_file = true, fail(error, "JPEG troncato");
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (segment.size() < 6) return fail(error, "immagine JPEG danneggiata");
            const std::uint16_t height = be16(&segment[1]), width = be16(&segment[3]);
            // A height of 0 is given later by a DNL segment, which no loader here reads.
            if (!image_size_allowed(width, height))
                return fail(error, "dimensioni dell'immagine JPEG non valide o eccessive");
            header.width = width;
            header.height = height;
            return true;
        }
        if (marker == 0xE0 && segment.size() >= 12 && std::memcmp(segment.data(), "JFIF", 5) == 0) {
            const unsigned units = segment[7];
            const unsigned x = be16(&segment[8]), y = be16(&segment[10]);
            if (x > 0 && y > 0 && (units == 1 || units == 2)) {
                header.x_pixels_per_metre =
                    units == 1 ? per_metre_from_inch(x) : static_cast<std::int32_t>(x * 100);
                header.y_pixels_per_metre =
                    units == 1 ? per_metre_from_inch(y) : static_cast<std::int32_t>(y * 100);
            }
        }
    }
}

// True when a PNG's chunks, from `from` on, lie whole in the file and end with IEND: a file cut
// short would otherwise decode with its missing rows left blank.
bool png_complete(const unsigned char* data, std::size_t size, std::size_t from) {
    for (std::size_t at = from; size - at >= 12;) {
        const std::uint64_t next = at + 12 + std::uint64_t{be32(data + at)};
        if (next > size) return false;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        at = static_cast<std::size_t>(next);
    }
    return false;
}

// True when a JPEG's scan ends with the end-of-image marker: after the frame header (which ends
// at `from`), the segments up to the first scan, then a scan whose coded data holds no marker
// but restarts (0xFF is written as 0xFF 0x00 there), up to 0xFF 0xD9. A file cut short would
// otherwise decode with its missing rows painted grey.
bool jpeg_complete(const unsigned char* data, std::size_t size, std::size_t from) {
    std::size_t at = from;
    for (;;) {
        if (at + 2 > size || data[at] != 0xFF) return false;
        while (at + 2 < size && data[at + 1] == 0xFF) ++at;  // fill bytes
        const unsigned marker = data[at + 1];
        if (marker == 0xD9) return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (at + 4 > size) return false;
        at += 2 + be16(data + at + 2);
        if (marker == 0xDA) break;
    }
    for (; at + 1 < size; ++at) {
        if (data[at] == 0xFF && data[at + 1] == 0xD9) return true;
    }
    return false;
}

}  // namespace

image_format sniff_image(const unsigned char* data, std::size_t size) {
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return image_format::bmp;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return image_format::jpeg;
    if (size >= png_signature.size() &&
        std::memcmp(data, png_signature.data(), png_signature.size()) == 0)
        return image_format::png;
    return image_format::unknown;
}

bool image_size_allowed(std::int64_t width, std::int64_t height) {
    return width >= 1 && height >= 1 && width <= bmp_max_side && height <= bmp_max_side &&
           width * height <= bmp_max_pixels;
}

bool read_image_header(const image_reader& read, image_header& header, std::string& error,
                       bool& short_file) {
    header = image_header{};
    short_file = false;
    unsigned char start[8];
    if (!read(start, 3)) return short_file = true, fail(error, "file troppo corto per un'immagine");
    if (start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF) {
        header.format = image_format::jpeg;
        return read_jpeg(read, header, error, short_file);
    }
    if (!read(start + 3, 5))
        return short_file = true, fail(error, "file troppo corto per un'immagine");
    if (sniff_image(start, sizeof start) != image_format::png)
        return fail(error, "il file non e' un'immagine BMP, PNG o JPEG");
    header.format = image_format::png;
    return read_png(read, header, error, short_file);
}

bool check_image_file(const unsigned char* data, std::size_t size, image_header& header,
                      std::string& error) {
    header = image_header{};
    if (sniff_image(data, size) == image_format::bmp) {
        bmp_header bmp;
        if (!check_bmp_file(data, size, bmp, error)) return false;
        header = {image_format::bmp, bmp.width, bmp.height, bmp.x_pixels_per_metre,
                  bmp.y_pixels_per_metre};
        return true;
    }
    std::size_t at = 0;
    const image_reader from_memory = [&](unsigned char* into, std::size_t n) {
        if (n > size - at) return false;
        std::memcpy(into, data + at, n);
        at += n;
        return true;
    };
    bool short_file = false;
    if (!read_image_header(from_memory, header, error, short_file)) return false;
    if (header.format == image_format::jpeg && !jpeg_complete(data, size, at))
        return fail(error, "immagine JPEG incompleta");
    // The PNG header reader stopped at the image data, whose chunk header it has read.
    if (header.format == image_format::png && !png_complete(data, size, at - 8))
        return fail(error, "immagine PNG incompleta");
    return true;
}

}  // namespace dolm

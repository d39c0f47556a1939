// PNG and JPEG files of any bytes: our own header reader (from memory and in pieces, as the page
// printer reads a file) and gdk-pixbuf's loaders behind it. A decoded image must have the size the
// header declared, and nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dolm/platform/image_header.h"
#include "fuzz/decode_check.h"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dolm::image_header header;
    std::string error;
    const bool acceptable = dolm::check_image_file(data, size, header, error);
    if (!acceptable) expect(!error.empty() && error.find('\n') == std::string::npos);

    // Read one byte at a time, the header is the same.
    std::size_t at = 0;
    const dolm::image_reader bytewise = [&](unsigned char* into, std::size_t n) {
        for (; n > 0; --n) {
            if (at == size) return false;
            *into++ = data[at++];
        }
        return true;
    };
    if (dolm::sniff_image(data, size) != dolm::image_format::bmp) {
        dolm::image_header piecewise;
        bool short_file = false;
        // The whole file's checks add to the header's (a JPEG must be complete).
        const bool header_read = dolm::read_image_header(bytewise, piecewise, error, short_file);
        expect(header_read || !acceptable);
        if (acceptable) {
            expect(piecewise.width == header.width && piecewise.height == header.height);
        }
    }

    fuzz_support::check_decode(data, size, acceptable, header.width, header.height);
    return 0;
}

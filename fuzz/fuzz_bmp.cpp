// BMP files of any bytes: the header reader, the size checks and the decoder. A decoded image
// must have the declared size, and nothing may read outside the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dolm/platform/bmp_header.h"
#include "fuzz/decode_check.h"

using fuzz_support::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dolm::bmp_header header;
    std::string error;
    // The page printer reads exactly the first 54 bytes.
    if (size >= dolm::bmp_file_header_size + dolm::bmp_info_header_size &&
        dolm::parse_bmp_header(data, dolm::bmp_file_header_size + dolm::bmp_info_header_size,
                               header, error)) {
        expect(header.height >= 0);
    }
    const bool acceptable = dolm::check_bmp_file(data, size, header, error);
    fuzz_support::check_decode(data, size, acceptable, header.width, header.height);
    return 0;
}

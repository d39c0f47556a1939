// PNG and JPEG backgrounds: the headers our own code reads (size, density), the pixels the
// decoder gives, and the damaged and hostile files it refuses (tests/data/images).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/image_header.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

// The string serves as a byte buffer: its size, not a terminating zero, marks the end, since image
// data may contain zeros.
std::string image_file(const std::string& name) {
    return test_support::read_file(test_support::data_dir() + "/images/" + name);
}

// Reads the header only; on failure the reason is in error, which the callers print or compare.
bool check(const std::string& bytes, dolm::image_header& header, std::string& error) {
    return dolm::check_image_file(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), header, error);
}

bool decode(const std::string& bytes, dolm::rgb_image& image, std::string& error) {
    return dolm::decode_image(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                              image, error);
}

TEST(ImageHeader, SizeAndDensityOfEachFormat) {
    struct row {
        const char* file;
        dolm::image_format format;
        std::int32_t pixels_per_metre;  // 0: the file gives none
    };
    // 150 dpi is 5906 pixels per metre, 300 dpi 11811.
    const row rows[] = {
        {"good/rgb-150dpi.png", dolm::image_format::png, 5906},
        {"good/alpha.png", dolm::image_format::png, 5906},
        {"good/palette-2bit.png", dolm::image_format::png, 0},
        {"good/grey16-interlaced.png", dolm::image_format::png, 11811},
        {"good/rgb-150dpi.jpg", dolm::image_format::jpeg, 5906},
        {"good/app1-before-frame.jpg", dolm::image_format::jpeg, 5906},
    };
    for (const row& r : rows) {
        // A new header for each row, so no value from the previous file can satisfy the checks.
        dolm::image_header header;
        std::string error;
        // ASSERT ends the whole test at the first refused file, because the fields compared below
        // mean nothing without a header.
        ASSERT_TRUE(check(image_file(r.file), header, error)) << r.file << ": " << error;
        EXPECT_EQ(header.format, r.format) << r.file;
        EXPECT_EQ(header.width, 150) << r.file;
        EXPECT_EQ(header.height, 60) << r.file;
        // One expected number serves both axes, so each sample must have the same density across
        // and down.
        EXPECT_EQ(header.x_pixels_per_metre, r.pixels_per_metre) << r.file;
        EXPECT_EQ(header.y_pixels_per_metre, r.pixels_per_metre) << r.file;
    }
}

// Each image holds four quadrants: red, green / blue, white; alpha.png is opaque red on the
// left and transparent on the right, with one column of half-transparent blue.
TEST(ImageDecoder, PixelsOfEachFormat) {
    // Colours are packed as 0xRRGGBB, the layout the decoder's pixels are compared in.
    constexpr std::uint32_t red = 0xDC1E1E, green = 0x1EA03C, blue = 0x283CC8, white = 0xFFFFFF;
    struct row {
        const char* file;
        std::uint32_t top_left, top_right, bottom_left, bottom_right;
        int tolerance;  // per channel: JPEG is lossy
    };
    const row rows[] = {
        {"good/rgb-150dpi.png", red, green, blue, white, 0},
        {"good/palette-2bit.png", red, green, blue, white, 0},
        {"good/rgb-150dpi.jpg", red, green, blue, white, 12},
        {"good/app1-before-frame.jpg", red, green, blue, white, 12},
        // Transparent parts show the paper: white; half-transparent blue over white.
        {"good/alpha.png", 0xC80000, white, 0xC80000, white, 0},
    };
    for (const row& r : rows) {
        dolm::rgb_image image;
        std::string error;
        ASSERT_TRUE(decode(image_file(r.file), image, error)) << r.file << ": " << error;
        // The size must be settled before any pixel is read: the lambda below uses a fixed row
        // length of 150 and checks no bounds.
        ASSERT_EQ(image.width, 150);
        ASSERT_EQ(image.height, 60);
        // Rows are stored from the top down without padding: pixel(20, 50) is element 50 * 150 +
        // 20 = 7520 and must show the bottom left colour.
        const auto pixel = [&](int x, int y) { return image.pixels[y * 150 + x]; };
        // The probes lie well inside the quadrants, away from the edges where JPEG blurs
        // neighbouring colours, and they miss the half-transparent column of alpha.png.
        const std::pair<std::uint32_t, std::uint32_t> probes[] = {
            {pixel(20, 10), r.top_left},
            {pixel(130, 10), r.top_right},
            {pixel(20, 50), r.bottom_left},
            {pixel(130, 50), r.bottom_right},
        };
        for (const auto& [got, expected] : probes) {
            // Red, green and blue are compared one by one, as a tolerance on the packed number
            // would be meaningless. The shift binds tighter than the mask: 0xDC1E1E >> 16 & 0xFF
            // is 0xDC, or 220, so a JPEG may give 208 to 232 there.
            for (int shift : {16, 8, 0}) {
                EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF),
                            static_cast<int>(expected >> shift & 0xFF), r.tolerance)
                    << r.file << std::hex << ": " << got << " for " << expected;
            }
        }
    }
    dolm::rgb_image alpha;
    std::string error;
    ASSERT_TRUE(decode(image_file("good/alpha.png"), alpha, error));
    // Element 112 is column 112 of the top row. About half of the white paper shows through,
    // giving 127 (0x7F) in red and green, while blue stays at 255 because both colours have it in
    // full.
    EXPECT_EQ(alpha.pixels[112], 0x7F7FFFu) << "half-transparent blue over white";

    dolm::rgb_image grey;
    ASSERT_TRUE(decode(image_file("good/grey16-interlaced.png"), grey, error)) << error;
    // The ramp runs from black in column 0 to white in column 149, so 16-bit samples must reach
    // both ends of the 8-bit range.
    EXPECT_EQ(grey.pixels[0], 0x000000u);
    EXPECT_EQ(grey.pixels[149], 0xFFFFFFu);
    // Compares column 75 of the last row (element 59 * 150 + 75 = 8925) with the same column of
    // the first. In an interlaced PNG these two rows are completed by different passes, so a pass
    // left out or misplaced would show up here.
    EXPECT_EQ(grey.pixels[59 * 150 + 75] & 0xFF, grey.pixels[75] & 0xFF) << "every row the ramp";
}

// Every damaged or hostile file is refused with a one-line reason, before any pixel is
// allocated where its size is beyond any background.
TEST(ImageDecoder, DamagedAndHostileFilesAreRefused) {
    struct row {
        const char* file;
        const char* reason;  // the start of the reason
    };
    const row rows[] = {
        {"bad/truncated-header.png", "PNG troncato"},
        {"bad/truncated-data.png", "immagine PNG incompleta"},
        {"bad/bad-crc.png", "immagine PNG danneggiata"},
        {"bad/huge.png", "dimensioni dell'immagine PNG non valide o eccessive"},
        {"bad/zero-width.png", "dimensioni dell'immagine PNG non valide o eccessive"},
        {"bad/no-ihdr.png", "immagine PNG senza intestazione IHDR"},
        {"bad/not-an-image.png", "il file non e' un'immagine BMP, PNG o JPEG"},
        {"bad/truncated.jpg", "immagine JPEG incompleta"},
        {"bad/huge.jpg", "dimensioni dell'immagine JPEG non valide o eccessive"},
        {"bad/scan-before-frame.jpg", "immagine JPEG senza intestazione di quadro"},
        {"bad/garbage-after-start.jpg", "immagine JPEG danneggiata"},
    };
    // Counts the regular files directly in bad/, so that a sample added there without a row makes
    // the test fail instead of going unnoticed.
    std::size_t listed = 0;
    for (const auto& entry : fs::directory_iterator(test_support::data_dir() + "/images/bad"))
        listed += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(listed, std::size(rows)) << "every file of bad/ has its row";
    for (const row& r : rows) {
        // Image and error start empty for each file, so the checks below see only what this one
        // call left in them.
        dolm::rgb_image image;
        std::string error;
        EXPECT_FALSE(decode(image_file(r.file), image, error)) << r.file;
        // rfind with position 0 matches at the start only, so the decoder may add details after
        // the listed reason.
        EXPECT_EQ(error.rfind(r.reason, 0), 0u) << r.file << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << r.file;
        // This holds for truncated data too: a refused file must not leave a partly decoded
        // picture for the caller to use.
        EXPECT_TRUE(image.pixels.empty()) << r.file;
    }
}

}  // namespace

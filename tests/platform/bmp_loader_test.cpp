// BMP headers and decoding: the header fields, the size checks that come before
// decoding, and the bmpsuite corpus, every file of which decodes or is refused with a reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dolm/platform/bmp_header.h"
#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/device.h"
#include "dolm/platform/print_target.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

namespace fs = std::filesystem;

bool check(const std::string& bytes, dolm::bmp_header& header, std::string& error) {
    return dolm::check_bmp_file(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                header, error);
}

// Stores v in place with the low byte first, as BMP fields are laid out: 26 becomes 1A 00 00 00.
// The shift binds tighter than the mask. Nothing checks the range, so at + 4 must not exceed the
// size of the string.
void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

TEST(BmpHeader, FieldsOfTheWindowsAndCoreHeaders) {
    dolm::bmp_header h;
    std::string error;
    // The two densities differ so that swapped axes would show.
    const std::string top_down = test_support::make_bmp({7, 5, 2835, 3780, true});
    ASSERT_TRUE(check(top_down, h, error)) << error;
    EXPECT_EQ(h.width, 7);
    // A BMP marks top-down rows by a negative height. The parsed header gives the height as
    // positive and keeps the direction in top_down.
    EXPECT_EQ(h.height, 5);
    EXPECT_TRUE(h.top_down);
    EXPECT_EQ(h.bit_count, 24);
    EXPECT_EQ(h.x_pixels_per_metre, 2835);
    EXPECT_EQ(h.y_pixels_per_metre, 3780);

    // OS/2 core header: 16-bit sizes, no density.
    std::string core = "BM" + std::string(12, '\0') + std::string(12, '\0') + std::string(28, '\0');
    // Pixels start after the 14-byte file header and the 12-byte core header: 14 + 12 = 26. The 12
    // stored at offset 14 is what tells this header from the longer Windows ones.
    put32(core, 10, 26);
    put32(core, 14, 12);
    // Width, height, planes and bits per pixel are 16-bit fields here. Setting the low bytes is
    // enough, as the string was filled with zeros.
    core[18] = 3, core[20] = 2, core[22] = 1, core[24] = 24;
    // Three pixels of 3 bytes make 9, padded to 12 because rows end on a multiple of four.
    core += std::string(2 * 12, '\x55');
    ASSERT_TRUE(
        dolm::parse_bmp_header(reinterpret_cast<const unsigned char*>(core.data()), 54, h, error));
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    // h still held 2835 from the first header, so the zero shows that parsing overwrites a reused
    // header.
    EXPECT_EQ(h.x_pixels_per_metre, 0);
}

TEST(BmpHeader, DeclaredSizesBeyondTheFileAreRefusedBeforeDecoding) {
    const std::string good = test_support::make_bmp({16, 16});
    struct row {
        std::string name;
        std::string bytes;
    };
    std::string wide = good, tall = good, negative = good, rle = good, offset = good, planes = good;
    // At 24 bits a row would take 90000 bytes, far more than the small file holds.
    put32(wide, 18, 30000);
    put32(tall, 22, 0x7FFFFFFF);
    // Read as a signed 32-bit number this is -16.
    put32(negative, 18, 0xFFFFFFF0);
    // Claims 900 million pixels in 8-bit run-length form. The length of such data does not follow
    // from width and height, so this row needs a different check from the uncompressed ones.
    put32(rle, 18, 30000), put32(rle, 22, 30000), put32(rle, 30, 1), rle[28] = 8;  // RLE8
    put32(offset, 10, 1 << 30);
    planes[26] = 2;
    const row rows[] = {
        {"truncated rows", good.substr(0, good.size() - 1)},
        {"width beyond the data", wide},
        {"height beyond any image", tall},
        {"negative width", negative},
        {"run-length data too short for its size", rle},
        {"pixels past the end", offset},
        {"two planes", planes},
        {"not a BMP", "GIF89a" + good.substr(6)},
        {"short", good.substr(0, 20)},
    };
    for (const row& r : rows) {
        dolm::bmp_header h;
        // Fresh for each row, so that a reason left by an earlier row cannot satisfy the check
        // below.
        std::string error;
        EXPECT_FALSE(check(r.bytes, h, error)) << r.name;
        EXPECT_FALSE(error.empty()) << r.name;
        dolm::rgb_image image;
        EXPECT_FALSE(dolm::decode_image(reinterpret_cast<const unsigned char*>(r.bytes.data()),
                                        r.bytes.size(), image, error))
            << r.name;
        EXPECT_TRUE(image.pixels.empty()) << r.name;
    }
}

TEST(BmpDecoder, PixelsComeOutTopRowFirst) {
    for (bool top_down : {false, true}) {
        const std::string bytes =
            test_support::make_bmp({3, 2, 3780, 3780, top_down, [](int c, int r) {
                                        // The top byte carries the column and the lowest the row,
                                        // so mirrored columns, flipped rows or swapped colour
                                        // channels all change the result. Column 2 of row 1 gives
                                        // 0x300001.
                                        return static_cast<std::uint32_t>(0x100000 * (c + 1) + r);
                                    }});
        dolm::rgb_image image;
        std::string error;
        ASSERT_TRUE(dolm::decode_image(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), image, error))
            << error;
        // Six values with no gaps: the padding of the file's rows must not reach the pixels. The
        // same list is expected for both row orders.
        EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0x100000, 0x200000, 0x300000, 0x100001,
                                                            0x200001, 0x300001}));
    }
}

// Every file of the corpus: a decoded image has its header's size; a refused one a reason on
// one line. The good ones (g/) all decode, and all of them print on one page.
TEST(BmpDecoder, BmpsuiteCorpus) {
    const fs::path suite = fs::path(test_support::data_dir()) / "bmpsuite";
    ASSERT_TRUE(fs::is_directory(suite)) << "no corpus at " << suite;
    test_support::temp_dir dir;
    const std::string pdf = dir.file("suite.pdf");
    const dolm::settings settings = test_support::test_settings();
    std::unique_ptr<dolm::print_target> target =
        dolm::open_pdf_file_target(pdf, dolm::orientation_portrait, settings);
    std::unique_ptr<dolm::device> dc = target->create_dc();
    ASSERT_GT(dc->start_doc("dolm"), 0);
    ASSERT_GT(dc->start_page(), 0);
    // good counts only pictures from g that were also drawn through the device, not those that
    // merely decoded.
    int files = 0, good = 0, drawn = 0;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const fs::directory_entry& e : fs::directory_iterator(suite / folder)) {
            SCOPED_TRACE(e.path().string());
            ++files;
            const std::string bytes = test_support::read_file(e.path().string());
            dolm::rgb_image image;
            std::string error;
            dolm::bmp_header h;
            if (dolm::decode_image(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size(), image, error)) {
                ASSERT_TRUE(check(bytes, h, error));
                EXPECT_EQ(image.width, h.width);
                EXPECT_EQ(image.height, h.height);
                // Widened before multiplying, so that the product is not computed in int.
                EXPECT_EQ(image.pixels.size(), std::size_t(h.width) * std::size_t(h.height));
            } else {
                EXPECT_FALSE(error.empty());
                EXPECT_EQ(error.find('\n'), std::string::npos);
                EXPECT_NE(std::string(folder), "g") << error;
            }
            // Through the device: loaded and copied, or refused with a reason.
            const dolm::gdi_object bitmap = dc->load_bitmap(e.path().string());
            if (bitmap == 0) {
                EXPECT_NE(dc->last_error(), 0u);
                continue;
            }
            std::unique_ptr<dolm::device> memory = dc->create_compatible_dc();
            // The previous object is kept because a bitmap cannot be deleted while selected.
            // Below, it is selected back and the memory device destroyed before delete_object.
            const dolm::gdi_object previous = memory->select_object(bitmap);
            // Places the pictures on a grid of eight columns: number 10 goes to column 2 of row 1,
            // at (4000, 1000).
            EXPECT_TRUE(dc->bit_blt((drawn % 8) * 2000, (drawn / 8) * 1000, image.width,
                                    image.height, *memory, 0, 0));
            memory->select_object(previous);
            memory.reset();
            dc->delete_object(bitmap);
            ++drawn;
            if (std::string(folder) == "g") ++good;
        }
    }
    // The page, the job, the device and the target are finished in this order before the file is
    // inspected.
    dc->end_page();
    dc->end_doc();
    dc.reset();
    target->close();
    // Keeps an incomplete corpus from passing just because the loop had little to check.
    EXPECT_GT(files, 80);
    EXPECT_EQ(good, 27);
    test_support::expect_clean_pdf(pdf);
    test_support::process_result r =
        test_support::run_process({"/usr/bin/pdfimages", "-list", pdf});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // One row per image drawn.
    int images = 0;
    // Starts at the newline ending the dashed rule and counts each newline with text after it, so
    // the last one adds nothing: "-----\nA\nB\n" gives 2. Without a rule both searches find
    // nothing and the count stays 0, which fails the lower bound.
    for (std::size_t at = r.out.find("\n", r.out.find("-----")); at != std::string::npos;
         at = r.out.find('\n', at + 1))
        if (at + 1 < r.out.size()) ++images;
    EXPECT_LE(images, drawn);
    EXPECT_GE(images, 40);
}

}  // namespace

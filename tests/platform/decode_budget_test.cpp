// The process-wide decoding budget, set for each test to what one image needs.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/decode_budget.h"
#include "tests/support/bmp_writer.h"

namespace {

constexpr int side = 256;

TEST(DecodeBudget, DecodesBeyondTheBudgetTogetherWaitAndAnImageBeyondItFails) {
    const dolm::decode_budget_scope budget(dolm::decode_cost(side, side));
    const std::string fits = test_support::make_bmp({side, side});
    // Eight decodes at once, each needing the whole budget: they take turns, none fails.
    std::vector<std::future<std::string>> decodes;
    for (int i = 0; i < 8; ++i) {
        decodes.push_back(std::async(std::launch::async, [&fits] {
            dolm::rgb_image image;
            std::string error;
            const bool ok = dolm::decode_image(reinterpret_cast<const unsigned char*>(fits.data()),
                                               fits.size(), image, error);
            return ok && image.width == side ? std::string() : "failed: " + error;
        }));
    }
    for (auto& d : decodes) EXPECT_EQ(d.get(), "");

    // One row more than the budget holds: refused at once, with the reason.
    const std::string beyond = test_support::make_bmp({side, side + 1});
    dolm::rgb_image image;
    std::string error;
    EXPECT_FALSE(dolm::decode_image(reinterpret_cast<const unsigned char*>(beyond.data()),
                                    beyond.size(), image, error));
    EXPECT_EQ(error.rfind("immagine BMP troppo grande: 256x257 pixel", 0), 0u) << error;

    // A PNG or a JPEG is held to the same budget, by the size its header declares.
    using namespace std::string_literals;
    const std::string png = "\x89PNG\r\n\x1a\n"s + "\0\0\0\x0dIHDR"s +
                            "\0\0\x01\x01\0\0\x01\0\x08\x02\0\0\0"s + "crc."s + "\0\0\0\0IEND"s +
                            "crc."s;
    EXPECT_FALSE(dolm::decode_image(reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                                    image, error));
    EXPECT_EQ(error.rfind("immagine PNG troppo grande: 257x256 pixel", 0), 0u) << error;
}

TEST(DecodeBudget, AnImageHoldsItsShareUntilItIsDestroyed) {
    const dolm::decode_budget_scope budget(dolm::decode_cost(side, side));
    const std::string fits = test_support::make_bmp({side, side});
    const auto decode = [&fits](dolm::rgb_image& image) {
        std::string error;
        return dolm::decode_image(reinterpret_cast<const unsigned char*>(fits.data()), fits.size(),
                                  image, error);
    };
    auto held = std::make_unique<dolm::rgb_image>();
    ASSERT_TRUE(decode(*held));
    // What a holder makes of the pixels (the PDF device compresses them) is counted while the
    // image lives: another decode waits for it.
    auto second = std::async(std::launch::async, [&decode] {
        dolm::rgb_image image;
        return decode(image);
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // A small image (an eighth of the budget at most) has a reserve of its own meanwhile.
    const std::string small = test_support::make_bmp({side / 4, side / 4});
    dolm::rgb_image letterhead;
    std::string error;
    EXPECT_TRUE(dolm::decode_image(reinterpret_cast<const unsigned char*>(small.data()),
                                   small.size(), letterhead, error))
        << error;
    held.reset();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

}  // namespace

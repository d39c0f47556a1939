/*
 * Checks that copy_spool hands out one stream per copy, each starting at the beginning of the
 * input, and then null. With a single copy the stream is the input itself; with several, the
 * constructor first reads the input to its end into a temporary file. Counting open descriptors
 * shows that this file is held while the spool lives and closed with it.
 */
#include "dolm/local/copy_spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

namespace dolm {
namespace {

// The process's open files. Windows has no such list to count (the test then checks the rest).
std::size_t open_descriptors() {
#ifdef _WIN32
    return 0;
#else
    // The iterator's own descriptor is counted too, but equally in each call, so differences
    // between two counts are right.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                      std::filesystem::directory_iterator()));
#endif
}
#ifdef _WIN32
constexpr std::size_t spool_file = 0;
#else
constexpr std::size_t spool_file = 1;
#endif

std::string read_rest(std::istream& in) {
    std::string text;
    char chunk[4096];
    // A short last read fails but still leaves bytes in gcount, so both conditions are needed to
    // keep the tail.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return text;
}

TEST(copy_spool, GivesOnePassPerCopyEachFromTheStart) {
    // The explicit length keeps the zero byte and what follows it; it must match the text if that
    // changes.
    const std::string document("line 1\r\n\x1a\0end", 13);
    for (unsigned copies : {0u, 1u, 2u, 3u}) {
        std::istringstream input(document);
        copy_spool spool(input, copies);
        for (unsigned pass = 0; pass < copies; ++pass) {
            std::istream* in = spool.next();
            ASSERT_NE(in, nullptr) << copies << " copies, pass " << pass;
            // Leave some passes half read: the next one still starts at the beginning.
            if (pass % 2 == 1) {
                in->get();
                continue;
            }
            EXPECT_EQ(read_rest(*in), document) << copies << " copies, pass " << pass;
        }
        EXPECT_EQ(spool.next(), nullptr);
        // Asked again, a finished spool still answers null.
        EXPECT_EQ(spool.next(), nullptr);
    }
}

TEST(copy_spool, OneCopyReadsTheInputItselfWithoutStoringIt) {
    std::istringstream input("abc");
    copy_spool spool(input, 1);
    EXPECT_EQ(spool.next(), &input);
    EXPECT_EQ(input.tellg(), 0) << "nothing read before the pass";
}

TEST(copy_spool, SeveralCopiesStoreTheWholeInputFirstAndReleaseTheFile) {
    const std::size_t before = open_descriptors();
    const std::string big(300000, 'z');  // more than one buffer
    std::istringstream input(big);
    {
        copy_spool spool(input, 3);
        EXPECT_EQ(input.peek(), std::char_traits<char>::eof()) << "input read completely";
        EXPECT_EQ(open_descriptors(), before + spool_file);
        while (std::istream* in = spool.next()) EXPECT_EQ(read_rest(*in).size(), big.size());
    }
    EXPECT_EQ(open_descriptors(), before) << "the temporary file is closed with the spool";
}

}  // namespace
}  // namespace dolm

/*
 * Checks UTF-8 decoding, repair, block-end handling and the cell widths of characters. Malformed
 * input is the main subject: decoding, repair and the valid prefix have to agree on where an
 * ill-formed part begins and ends. Widths are checked against chosen characters first, then
 * against the C library over the whole code range.
 */
#include "dolm/base/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

namespace dolm {
namespace {

// Decodes a whole text one character at a time. The loop ends only because decode_utf8 reports a
// size of at least one, even for an ill-formed part.
std::u32string read_all(std::string_view bytes) {
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
        const utf8_char u = decode_utf8(p, end);
        out += u.c;
        p += u.size;
    }
    return out;
}

constexpr char32_t R = replacement_character;

// One U+FFFD per maximal ill-formed subpart: the examples of the Unicode standard's chapter 3
// (tables 3-8 to 3-11), and well-formed neighbours of each boundary.
TEST(Utf8, IllFormedPartsAsTheStandardReadsThem) {
    // In the truncated row E1 80, E2, F0 91 92 and F1 BF are each a valid beginning, so each gives
    // one replacement. E0 80 BF gives three: 80 may not follow E0, so no byte there joins another.
    const struct {
        const char* why;
        std::string bytes;
        std::u32string expected;
    } cases[] = {
        {"non-shortest forms (3-8)",
         "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
         {R, R, R, R, R, R, R, R, U'A'}},
        {"surrogates (3-9)",
         "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41",
         {R, R, R, R, R, R, R, R, U'A'}},
        {"above U+10FFFF, FF, stray continuations (3-10)",
         "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
         {R, R, R, R, R, U'A', R, R, U'B'}},
        {"truncated sequences (3-11)", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", {R, R, R, R, U'A'}},
        {"every length at its edges",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80",
         {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000}},
        {"the last code point, then one above",
         "\xF4\x8F\xBF\xBF\xF4\x90\x80\x80",
         {0x10FFFF, R, R, R, R}},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
        {"C0, C1, F5 to FF never start a character",
         "\xC1\xBF\xF5\x80\xFE\xFF",
         {R, R, R, R, R, R}},
        {"a control code ends a cut sequence", "\xE2\x94\n\xE2\x94\x80", {R, U'\n', 0x2500}},
        {"an escape between two characters", "\xC3\xA8\x1B\x45\xCE\xA9", {0xE8, 0x1B, U'E', 0x3A9}},
        {"U+FFFD itself", "\xEF\xBF\xBD", {R}},
        {"cut at the end", "a\xF0\x9F\x98", {U'a', R}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.expected) << c.why;
}

TEST(Utf8, RepairKeepsEverythingButIllFormedParts) {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x80b"
    // would be one oversized escape, not the byte 80 and a letter b.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ascii text", "plain ascii text"},
        {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "A"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_repaired_utf8(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
        // The two functions must agree: the valid prefix spans the whole text exactly when repair
        // changes nothing. An encoded U+FFFD in the input is well formed and counts as unchanged.
        EXPECT_EQ(utf8_valid_prefix(c.in) == c.in.size(), c.in == c.out) << c.in;
    }
    // Ten digits, two bytes for the accented letter and the x make 13; the prefix stops at FF.
    EXPECT_EQ(utf8_valid_prefix("0123456789\xC3\xA9x\xFFyz"), 13u);
}

// A block reader keeps a sequence cut by the block's end, and only that.
TEST(Utf8, IncompleteTailIsWhatMoreBytesMayComplete) {
    // The tail is 0 when no further byte could help: 80 cannot follow E0, ED A0 would begin a
    // surrogate, and F4 90 would lie above U+10FFFF. In C3 A9 C3 the first two bytes are complete,
    // so only the last one is kept.
    const struct {
        std::string text;
        std::size_t tail;
    } cases[] = {
        {"abc", 0},          {"ab\xC3", 1},           {"ab\xE2\x94", 2}, {"\xF0\x9F\x98", 3},
        {"\xE2\x94\x80", 0}, {"ab\x80", 0},           {"\xE0\x80", 0},   {"\xED\xA0", 0},
        {"\xF4\x90", 0},     {"\xF0\x9F\x98\x80", 0}, {"", 0},           {"\xC3\xA9\xC3", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_incomplete_tail(c.text), c.tail) << c.text;
}

TEST(Utf8, CellsAsTerminalsCountThem) {
    // Rows come in close pairs: the soft hyphen U+00AD takes a cell while the zero-width space
    // U+200B takes none, and the fullwidth A at U+FF21 takes two while the halfwidth U+FF61 takes
    // one.
    const struct {
        char32_t c;
        int cells;
    } cases[] = {
        {U'A', 1},   {0x00E8, 1},   {0x0000, 1},  {0x001B, 1}, {0x0085, 1},  {0x00AD, 1},
        {0x0301, 0}, {0x20DD, 0},   {0x200B, 0},  {0x200D, 0}, {0xFEFF, 0},  {0x1160, 0},
        {0x2500, 1}, {0x0416, 1},   {0x03A9, 1},  {0x4E2D, 2}, {0x3042, 2},  {0xAC00, 2},
        {0xFF21, 2}, {0xFF61, 1},   {0x1F600, 2}, {0x3000, 2}, {0x20000, 2}, {0x2FFFD, 2},
        {0xFFFD, 1}, {0x10FFFF, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cell_width(c.c), c.cells) << std::hex << static_cast<unsigned>(c.c);
    // Four cells for the first word, one for the space, four for two wide characters, one for the
    // space, one for e with its combining accent and one for the mark: 12.
    EXPECT_EQ(utf8_cells("caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 e\xCC\x81!"), 12u);
    EXPECT_EQ(utf8_cells("\xFF\xE2\x94"), 2u);  // two ill-formed parts, a cell each
}

// The table agrees with the C library's wcwidth in a UTF-8 locale, which terminals use, for
// every character it gives a width. Controls are the one difference: they keep a cell, as they
// do in every code page (U+0000 is the only one wcwidth gives a width, 0).
TEST(Utf8, CellTableAgreesWithTheCLibrary) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied, because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    // A failed setlocale changes nothing, so stopping here leaves no locale to restore.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Differences are collected, so a bad table gives one failure with a count and the first
    // character, not one for each.
    std::vector<char32_t> differ;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no width to compare.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const int expected = ::wcwidth(static_cast<wchar_t>(c));
        // wcwidth gives -1 for controls and for characters it does not consider printable; those
        // are passed over.
        if (expected >= 0 && expected != cell_width(c)) differ.push_back(c);
    }
    // The locale belongs to the whole process, so it is put back before the result is checked and
    // other tests run.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_TRUE(differ.empty()) << differ.size() << " differ, the first U+" << std::hex
                                << (differ.empty() ? 0U : static_cast<unsigned>(differ[0]));
}

}  // namespace
}  // namespace dolm

/*
 * Checks the code page tables, the lookup by name, the setting parser and the test for
 * cell-filling characters. The tables are compared byte by byte with iconv as an independent
 * reference, while the other tests use values written out by hand. Tests reach a page through
 * find_code_page and check the pointer first, except where they rely on page 437 being there.
 */
#include "dolm/base/code_page.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace dolm {
namespace {

// The character iconv gives for one byte of `encoding`; nullopt when iconv refuses the byte.
std::optional<char32_t> iconv_character(const char* encoding, unsigned char byte) {
    // The target comes first, the source second. Naming the byte order keeps iconv from writing a
    // byte order mark, so one character is exactly four bytes.
    iconv_t cd = iconv_open("UTF-32LE", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv does not know " << encoding;
        return std::nullopt;
    }
    char in[1] = {static_cast<char>(byte)};
    // Room for two characters, so a byte that turned into more than one would show up in the
    // length check instead of failing for lack of space.
    unsigned char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = reinterpret_cast<char*>(out);
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    // Refusal is the error result; a success that wrote anything but one character counts as no
    // answer too.
    if (result == static_cast<std::size_t>(-1) || sizeof out - out_left != 4) return std::nullopt;
    // Joined from the lowest byte up: byte 0xC4 of page 437 gives 00 25 00 00, so 0x25 << 8 makes
    // U+2500.
    return char32_t{out[0]} | char32_t{out[1]} << 8 | char32_t{out[2]} << 16 |
           char32_t{out[3]} << 24;
}

// Every byte of every page is the character the system's converter gives for it (0 where it
// refuses the byte), so the tables in the code carry no typing slip.
TEST(CodePage, EveryByteAsIconvReadsIt) {
    const struct {
        const char* number;
        const char* iconv_name;
    } pages[] = {{"1252", "CP1252"}, {"437", "IBM437"}, {"850", "IBM850"},
                 {"852", "IBM852"},  {"858", "IBM858"}, {"866", "IBM866"}};
    for (const auto& p : pages) {
        const code_page* page = find_code_page(p.number);
        ASSERT_NE(page, nullptr) << p.number;
        EXPECT_EQ(std::to_string(page->number), p.number);
        for (unsigned b = 0; b < 256; ++b) {
            const std::optional<char32_t> expected =
                iconv_character(p.iconv_name, static_cast<unsigned char>(b));
            // A table marks an undefined byte with 0. Byte 0x00 also expects 0, as its real
            // character.
            EXPECT_EQ(page->characters[b], expected.value_or(0))
                << p.number << " byte 0x" << std::hex << b;
        }
    }
}

// These values do not depend on iconv. They pin the control meaning: 0x1B must stay escape, not
// the arrow that page 437 shows as its glyph.
TEST(CodePage, ControlBytesAreTheSameInEveryPage) {
    for (const char* number : {"1252", "437", "850", "852", "858", "866"}) {
        const code_page* page = find_code_page(number);
        ASSERT_NE(page, nullptr);
        for (char32_t b : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x0F, 0x12, 0x1B, 0x1F, 0x7F})
            EXPECT_EQ(page->characters[b], b) << number;
    }
}

// The refused texts guard against looser matching: "0850" would pass a numeric parse, "85" a
// prefix match and "850 " a trimmed one.
TEST(CodePage, OnlyExactNumbersNameAPage) {
    const struct {
        const char* text;
        int number;  // 0: no page
        const char* xml_encoding;
    } cases[] = {
        {"1252", 1252, "windows-1252"},
        {"437", 437, "IBM437"},
        {"850", 850, "IBM850"},
        {"852", 852, "IBM852"},
        {"858", 858, "IBM858"},
        {"866", 866, "IBM866"},
        {"", 0, nullptr},
        {"0850", 0, nullptr},
        {"85", 0, nullptr},
        {"850 ", 0, nullptr},
        {"cp850", 0, nullptr},
        {"1251", 0, nullptr},
        {"65001", 65001, "UTF-8"},
        {"utf-8", 65001, "UTF-8"},
        {"UTF-8", 65001, "UTF-8"},
        {"utf8", 0, nullptr},
        {"utf-16", 0, nullptr},
    };
    for (const auto& c : cases) {
        const code_page* page = find_code_page(c.text);
        // A refused name has no page to look into, so the row ends here.
        if (c.number == 0) {
            EXPECT_EQ(page, nullptr) << '"' << c.text << '"';
            continue;
        }
        ASSERT_NE(page, nullptr) << c.text;
        EXPECT_EQ(page->number, c.number);
        EXPECT_STREQ(page->xml_encoding, c.xml_encoding);
        EXPECT_EQ(page->utf8, c.number == 65001);
    }
    // Compares addresses: both ways must lead to the same object, not to equal copies.
    EXPECT_EQ(&windows_1252(), find_code_page("1252"));
}

// An empty setting falls back to 1252. An unknown one throws, and the text must name the variable,
// quote the value and list the accepted ones.
TEST(CodePage, FromASetting) {
    EXPECT_EQ(code_page_setting("DOLM_CODEPAGE", "").number, 1252);
    EXPECT_EQ(code_page_setting("DOLM_CODEPAGE", "866").number, 866);
    try {
        code_page_setting("LORVIN_CODEPAGE", "ibm850");
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and fails the test as well.
        ADD_FAILURE() << "an unknown page was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "LORVIN_CODEPAGE non valida: \"ibm850\" (valori ammessi: 1252, 437, "
                     "850, 852, 858, 866, 65001, utf-8)");
    }
}

TEST(CodePage, CellFillingCharactersAreTheFramesBlocksAndShades) {
    const code_page& cp437 = *find_code_page("437");
    for (unsigned char b : {0xB0, 0xB3, 0xC4, 0xC9, 0xCD, 0xDA, 0xDB, 0xDF}) {
        EXPECT_TRUE(fills_cell(cp437.characters[b])) << std::hex << unsigned{b};
    }
    // 0xFE is the close case: its small square, U+25A0, lies just past the block elements, which
    // end at U+259F.
    for (unsigned char b : {0x41, 0x80, 0xE0, 0xFE, 0xFF}) {
        EXPECT_FALSE(fills_cell(cp437.characters[b])) << std::hex << unsigned{b};
    }
}

}  // namespace
}  // namespace dolm

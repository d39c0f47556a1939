// Code pages: which character each byte of a document stands for when it is drawn.
//
// Documents are bytes written for a printer in one code page: Windows-1252 by default, or one
// of the DOS (OEM) pages that reports of that era were written in, whose upper half holds
// box-drawing pieces, blocks and shades as well as accented letters, or UTF-8 (65001), where a
// character takes one to four bytes (utf8.h). Only the drawing of printable bytes depends on
// the page; control codes are read the same way in every page.
#pragma once

#include <array>
#include <string_view>

namespace dolm {

struct code_page {
    int number;                            // 1252, 437, 850, 852, 858, 866 or 65001
    const char* xml_encoding;              // the encoding name an XML declaration gives
    std::array<char32_t, 256> characters;  // by byte; 0 where the page defines no character
    // UTF-8: characters of one to four bytes. `characters` then holds ASCII only; the bytes from
    // 0x80 up are read as sequences (utf8.h).
    bool utf8 = false;
};

// Windows-1252, the default page. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character.
const code_page& windows_1252();

// The page with the number `text` ("850"), or UTF-8 by its name ("utf-8" in any case); null when
// no such page is known.
const code_page* find_code_page(std::string_view text);

// The page the setting `name` (DOLM_CODEPAGE, LORVIN_CODEPAGE) gives as `value`; Windows-1252
// when the value is empty. Any other value than the numbers of the known pages raises
// std::runtime_error with a one-line text naming the setting, the value and the accepted values
// (the numbers, and "utf-8").
const code_page& code_page_setting(std::string_view name, std::string_view value);

// Box-drawing pieces, block elements and shades (U+2500 to U+259F): drawn to fill their whole
// character cell, so that neighbouring cells and lines join up.
constexpr bool fills_cell(char32_t c) {
    return c >= 0x2500 && c <= 0x259F;
}

}  // namespace dolm

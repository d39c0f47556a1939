// UTF-8 documents: reading characters from bytes, and how many character cells each takes.
//
// A document in UTF-8 (code page 65001) is read one character at a time. A well-formed sequence
// is one character. An ill-formed part (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a value above U+10FFFF, bytes C0, C1, F5 to FF) is read as one
// U+FFFD per maximal subpart, the practice the Unicode standard recommends (chapter 3, "U+FFFD
// Substitution of Maximal Subparts"): the reading resumes at the first byte that cannot continue
// the part, so the next character reads correctly and nothing else is dropped. Bytes below
// 0x80 are always one character each: the control codes keep their meaning in the middle of any
// text.
//
// Cells are counted as terminals count them (the C library's wcwidth in a UTF-8 locale): East
// Asian Wide and Fullwidth characters take two cells; combining marks, format characters and
// the other characters of no width take none and join the cell before them; everything else,
// controls and U+FFFD included, takes one. The table comes from the Unicode Character Database
// (scripts/gen_cell_widths.py).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dolm {

inline constexpr char32_t replacement_character = 0xFFFD;
// U+FFFD in UTF-8, which an ill-formed part becomes in text handed on.
inline constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";
// The byte order mark, skipped at the start of a document.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// One character read from UTF-8 bytes.
struct utf8_char {
    char32_t c;      // the character, or U+FFFD for an ill-formed part
    unsigned size;   // bytes read, from 1 to 4
    bool valid;      // a well-formed sequence
    bool truncated;  // an ill-formed part only because the bytes ended: more may complete it
};

// Reads the character that starts at `p`. REQUIRES: p < end.
utf8_char decode_utf8(const unsigned char* p, const unsigned char* end);

// The cells of `c`: 0, 1 or 2.
int cell_width(char32_t c);

// The cells of `text` read as UTF-8.
std::size_t utf8_cells(std::string_view text);

// The longest well-formed start of `text` (all of it when it is well-formed) and its cells.
struct utf8_measure {
    std::size_t valid;
    std::size_t cells;
};
utf8_measure measure_utf8(std::string_view text);

// The length of the longest well-formed start of `text` (its size when it is all well-formed).
inline std::size_t utf8_valid_prefix(std::string_view text) {
    return measure_utf8(text).valid;
}

// Copies `text` to `out` with each ill-formed part replaced by U+FFFD; returns the end of what
// was written and adds the cells written to `cells`. REQUIRES: room for 3 bytes per byte.
char* copy_repaired_utf8(char* out, std::string_view text, std::size_t& cells);

// Appends `text` with each ill-formed part replaced by U+FFFD.
void append_repaired_utf8(std::string& out, std::string_view text);

// The bytes at the end of `text` that begin a sequence the bytes after them may still complete
// (0 to 3); a reader of blocks keeps them for the next block.
std::size_t utf8_incomplete_tail(std::string_view text);

}  // namespace dolm

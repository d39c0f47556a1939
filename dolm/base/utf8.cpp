#include "dolm/base/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dolm {

namespace {

struct cell_range {
    char32_t first, last;
};

#include "dolm/base/cell_widths.inc"

// What a lead byte starts: the length of its sequence (0: the byte starts none) and the range
// of the byte after it (Unicode's table of well-formed byte sequences); the bytes after that
// are 0x80 to 0xBF.
struct lead_byte {
    std::uint8_t length, low, high;
};

constexpr std::array<lead_byte, 256> lead_bytes = [] {
    std::array<lead_byte, 256> t{};
    for (int b = 0; b < 0x80; ++b) t[b] = {1, 0, 0};
    for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0xBF};
    t[0xE0] = {3, 0xA0, 0xBF};  // no overlong forms
    for (int b = 0xE1; b <= 0xEF; ++b) t[b] = {3, 0x80, 0xBF};
    t[0xED] = {3, 0x80, 0x9F};  // no surrogates
    t[0xF0] = {4, 0x90, 0xBF};  // no overlong forms
    for (int b = 0xF1; b <= 0xF3; ++b) t[b] = {4, 0x80, 0xBF};
    t[0xF4] = {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return t;
}();

// Cells by code point in two stages: blocks of 256 code points, each block's widths at two
// bits a code point, the blocks that are alike stored once.
class width_table {
  public:
    width_table() {
        std::vector<std::uint8_t> widths(0x110000, 1);
        for (const cell_range& r : zero_width_ranges)
            for (char32_t c = r.first; c <= r.last; ++c) widths[c] = 0;
        for (const cell_range& r : double_width_ranges)
            for (char32_t c = r.first; c <= r.last; ++c) widths[c] = 2;
        for (std::size_t block = 0; block < blocks_.size(); ++block) {
            block_bits bits{};
            for (std::size_t i = 0; i < 256; ++i)
                bits[i / 4] |= static_cast<std::uint8_t>(widths[block * 256 + i] << (i % 4 * 2));
            std::size_t k = 0;
            while (k < bits_.size() && bits_[k] != bits) ++k;
            if (k == bits_.size()) bits_.push_back(bits);
            blocks_[block] = static_cast<std::uint16_t>(k);
        }
    }

    int width(char32_t c) const {
        const block_bits& bits = bits_[blocks_[c >> 8]];
        return bits[(c & 0xFF) / 4] >> (c % 4 * 2) & 3;
    }

  private:
    using block_bits = std::array<std::uint8_t, 64>;
    std::array<std::uint16_t, 0x110000 / 256> blocks_{};
    std::vector<block_bits> bits_;
};

const width_table& widths() {
    static const width_table table;
    return table;
}

// The number of ASCII bytes at the start of [p, end), looked at 16 at a time where it can.
std::size_t ascii_prefix(const unsigned char* p, const unsigned char* end) {
    const unsigned char* const start = p;
#if defined(__SSE2__)
    while (end - p >= 16) {
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        if (mask != 0) return static_cast<std::size_t>(p - start) + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (p < end && *p < 0x80) ++p;
    return static_cast<std::size_t>(p - start);
}

// Whether the 8 bytes at `p` are all ASCII.
bool ascii8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

utf8_char decode_utf8(const unsigned char* p, const unsigned char* end) {
    const unsigned char b = *p;
    if (b < 0x80) return {b, 1, true, false};
    const lead_byte lead = lead_bytes[b];
    if (lead.length == 0) return {replacement_character, 1, false, false};
    char32_t c = b & (0x7F >> lead.length);
    for (unsigned i = 1; i < lead.length; ++i) {
        if (p + i == end) return {replacement_character, i, false, true};
        const unsigned char next = p[i];
        const unsigned char low = i == 1 ? lead.low : 0x80, high = i == 1 ? lead.high : 0xBF;
        if (next < low || next > high) return {replacement_character, i, false, false};
        c = c << 6 | (next & 0x3F);
    }
    return {c, lead.length, true, false};
}

int cell_width(char32_t c) {
    if (c < 0x300) return 1;  // Latin and the controls: no marks and nothing wide below
    if (c > 0x10FFFF) return 1;
    return widths().width(c);
}

std::size_t utf8_cells(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    std::size_t cells = 0;
    while (p < end) {
        if (end - p >= 8 && ascii8(p)) {
            p += 8;
            cells += 8;
            continue;
        }
        const utf8_char u = decode_utf8(p, end);
        p += u.size;
        cells += static_cast<std::size_t>(cell_width(u.c));
    }
    return cells;
}

utf8_measure measure_utf8(std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = begin + text.size();
    const unsigned char* p = begin;
    const width_table& table = widths();
    std::size_t cells = 0;
    while (p < end) {
        const std::size_t ascii = ascii_prefix(p, end);
        p += ascii;
        cells += ascii;
        if (p == end) break;
        const unsigned char b = *p;
        // The two- and three-byte characters of most scripts, read without the general loop.
        if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
            const char32_t c = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
            cells += c < 0x300 ? 1 : static_cast<std::size_t>(table.width(c));
            p += 2;
            continue;
        }
        if (b >= 0xE1 && b <= 0xEC && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
            (p[2] & 0xC0) == 0x80) {
            const char32_t c = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            cells += static_cast<std::size_t>(table.width(c));
            p += 3;
            continue;
        }
        const utf8_char u = decode_utf8(p, end);
        if (!u.valid) break;
        p += u.size;
        cells += static_cast<std::size_t>(cell_width(u.c));
    }
    return {static_cast<std::size_t>(p - begin), cells};
}

char* copy_repaired_utf8(char* out, std::string_view text, std::size_t& cells) {
    while (!text.empty()) {
        const utf8_measure m = measure_utf8(text);
        std::memcpy(out, text.data(), m.valid);
        out += m.valid;
        cells += m.cells;
        text.remove_prefix(m.valid);
        if (text.empty()) break;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const utf8_char u = decode_utf8(p, p + text.size());
        std::memcpy(out, replacement_utf8.data(), replacement_utf8.size());
        out += replacement_utf8.size();
        ++cells;
        text.remove_prefix(u.size);
    }
    return out;
}

void append_repaired_utf8(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + 3 * text.size());
    std::size_t cells = 0;
    char* const end = copy_repaired_utf8(out.data() + at, text, cells);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t utf8_incomplete_tail(std::string_view text) {
    const auto* const end = reinterpret_cast<const unsigned char*>(text.data() + text.size());
    // A sequence is at most 4 bytes: its lead lies within the last 3.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char* const p = end - back;
        if (*p < 0x80 || *p >= 0xC0) {
            const utf8_char u = decode_utf8(p, end);
            return u.truncated && u.size == back ? back : 0;
        }
    }
    return 0;
}

}  // namespace dolm

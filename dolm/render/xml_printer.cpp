#include "dolm/render/xml_printer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dolm {

namespace {

// Composed text goes to the stream once this much is held. Every call but print_text adds less
// than 128 bytes, and print_text escapes a long run in pieces and checks before each, so the
// buffer never holds more than this plus one piece's worst case (every byte replaced by 8).
constexpr std::size_t hand_over_size = 256 * 1024;
constexpr std::size_t piece_size = 16 * 1024;
constexpr std::size_t longest_replacement = 8;
constexpr std::size_t buffer_size = hand_over_size + longest_replacement * piece_size + 256;

using escapes = xml_escapes;

char* put_replacement(char* out, const escapes& table, unsigned char c) {
    const escapes::replacement& r = table.bytes[c];
    std::memcpy(out, r.text.data(), r.text.size());
    return out + r.size;
}

constexpr unsigned char utf8_ef = 0xEF;

// UTF-8: the character that starts with 0xEF at `at`. U+FFFE and U+FFFF, which XML cannot hold,
// become U+FFFD; any other stays as it is. Returns the bytes read from `at`.
std::size_t put_ef_character(char*& out, const char* at, const char* end) {
    if (end - at >= 3 && static_cast<unsigned char>(at[1]) == 0xBF &&
        (static_cast<unsigned char>(at[2]) & 0xFE) == 0xBE) {
        std::memcpy(out, "&#xFFFD;", 8);
        out += 8;
        return 3;
    }
    *out++ = *at;
    return 1;
}

// Writes what stands for the byte at `at`, which has a replacement; returns the bytes read.
std::size_t put_special(char*& out, const escapes& table, const char* at, const char* end) {
    const auto c = static_cast<unsigned char>(*at);
    if (table.utf8 && c == utf8_ef) return put_ef_character(out, at, end);
    out = put_replacement(out, table, c);
    return 1;
}

// Copies [at, end) to `out` byte by byte, each byte that cannot stand as it is replaced.
char* escape_bytes(char* out, const escapes& table, const char* at, const char* const end) {
    while (at < end) {
        if (table.bytes[static_cast<unsigned char>(*at)].size != 0) {
            at += put_special(out, table, at, end);
        } else {
            *out++ = *at++;
        }
    }
    return out;
}

#if defined(__SSE2__)
// One bit for each of 16 bytes that may need a replacement (bit i for byte i): " (0x22), & and '
// (0x26 and 0x27: 0x27 once bit 0 is set), < and > (0x3C and 0x3E: 0x3E once bit 1 is set),
// control bytes (up to 0x1F), and, where the page leaves some undefined, every byte from 0x80;
// in UTF-8, the bytes 0xEF that may start U+FFFE or U+FFFF.
unsigned candidate_mask(__m128i bytes, const escapes& table) {
    const auto equals = [](__m128i value, char c) {
        return _mm_cmpeq_epi8(value, _mm_set1_epi8(c));
    };
    const __m128i quote = equals(bytes, '"');
    const __m128i amp_apos = equals(_mm_or_si128(bytes, _mm_set1_epi8(1)), '\'');
    const __m128i lt_gt = equals(_mm_or_si128(bytes, _mm_set1_epi8(2)), '>');
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i markup = _mm_or_si128(_mm_or_si128(quote, amp_apos), lt_gt);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(markup, control)));
    if (table.high_bytes) mask |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (table.utf8)
        mask |= static_cast<unsigned>(_mm_movemask_epi8(equals(bytes, static_cast<char>(utf8_ef))));
    return mask;
}

__m128i load16(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

template <typename word>
word load(const char* at) {
    word value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename word>
void store(char* out, word value) {
    std::memcpy(out, &value, sizeof value);
}

// Copies 4 to 15 bytes as two words that may overlap, when no byte among them may need a
// replacement; false, with nothing written, otherwise. Only the bits of the loaded bytes count
// (the zeros above two short words would read as control bytes).
template <typename word>
bool copy_plain(char* out, const escapes& table, const char* at, std::size_t size) {
    const word first = load<word>(at), last = load<word>(at + size - sizeof(word));
    const __m128i both = _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(first)),
                                            _mm_cvtsi64_si128(static_cast<long long>(last)));
    const unsigned all = sizeof(word) == 8 ? 0xFFFF : 0x0F0F;
    if ((candidate_mask(both, table) & all) != 0) return false;
    store(out, first);
    store(out + size - sizeof(word), last);
    return true;
}

// Escapes fewer than 16 bytes: as two words when none may need a replacement.
char* escape_short(char* out, const escapes& table, const char* at, const char* const end) {
    const auto size = static_cast<std::size_t>(end - at);
    if (size >= 8 ? copy_plain<std::uint64_t>(out, table, at, size)
                  : size >= 4 && copy_plain<std::uint32_t>(out, table, at, size))
        return out + size;
    return escape_bytes(out, table, at, end);
}

// Escapes 16 bytes or more: stretches that need nothing are copied 16 bytes at a time; the
// bytes copied past a replaced byte are overwritten by its replacement and what follows.
char* escape_long(char* out, const escapes& table, const char* at, const char* const end) {
    while (end - at >= 16) {
        const __m128i bytes = load16(at);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        unsigned mask = candidate_mask(bytes, table);
        // High bytes the page defines stand as they are.
        while (mask != 0 &&
               table.bytes[static_cast<unsigned char>(at[std::countr_zero(mask)])].size == 0)
            mask &= mask - 1;
        if (mask == 0) {
            at += 16;
            out += 16;
            continue;
        }
        const int plain = std::countr_zero(mask);
        out += plain;
        at += plain;
        at += put_special(out, table, at, end);
    }
    return escape_short(out, table, at, end);
}
#endif

// Copies [at, end) to `out`, each byte that cannot stand as it is replaced; returns the new end
// of `out`. An inserted replacement is never looked at again. REQUIRES: room for 8 bytes per
// input byte, plus 16.
char* escape(char* out, const escapes& table, const char* at, const char* const end) {
#if defined(__SSE2__)
    return end - at >= 16 ? escape_long(out, table, at, end) : escape_short(out, table, at, end);
#else
    return escape_bytes(out, table, at, end);
#endif
}

}  // namespace

xml_escapes::xml_escapes(const code_page& page) : utf8(page.utf8) {
    const auto set = [this](unsigned c, std::string_view text) {
        std::copy(text.begin(), text.end(), bytes[c].text.begin());
        bytes[c].size = static_cast<std::uint8_t>(text.size());
    };
    // The markup characters as their entities; control bytes, which XML 1.0 cannot hold at all,
    // as U+FFFD; bytes the page leaves undefined (0x81, 0x8D, 0x8F, 0x90 and 0x9D in
    // Windows-1252) as references to the C1 characters of the same numbers, which is what a
    // Latin-1 reading gave them.
    set('"', "&quot;");
    set('&', "&amp;");
    set('\'', "&apos;");
    set('<', "&lt;");
    set('>', "&gt;");
    for (unsigned c = 0; c < 0x20; ++c) set(c, "&#xFFFD;");
    // In UTF-8 the characters are written as they are, but U+FFFE and U+FFFF (0xEF is looked
    // at where it stands).
    if (utf8) {
        set(utf8_ef, "\xEF");
        return;
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (unsigned c = 0x80; c < 0x100; ++c) {
        if (page.characters[c] != 0) continue;
        set(c, std::string("&#x") + hex[c >> 4] + hex[c & 15] + ";");
        high_bytes = true;
    }
}

xml_printer::xml_printer(std::ostream& out, const code_page& page)
    : out_(out), buffer_(new char[buffer_size]), end_(buffer_.get()), escapes_(page) {
    append("<?xml version=\"1.0\" encoding=\"", 30);
    append(page.xml_encoding, std::strlen(page.xml_encoding));
    append("\"?>\n<document>\n", 15);
    hand_over();
}

xml_printer::~xml_printer() {
    try {
        append("</document>\n", 12);
        hand_over();
    } catch (...) {
        // A stream that throws on write keeps its own error state; a destructor must not throw.
    }
}

void xml_printer::hand_over() {
    // Straight into the stream's buffer; a short write marks the stream bad, as
    // ostream::write would. What was composed is handed over once, whatever the stream does.
    const auto size = static_cast<std::streamsize>(end_ - buffer_.get());
    end_ = buffer_.get();
    if (size == 0) return;
    std::streambuf* buffer = out_.rdbuf();
    if (buffer == nullptr || buffer->sputn(buffer_.get(), size) != size) {
        out_.setstate(std::ios::badbit);
    }
}

void xml_printer::hand_over_when_full() {
    if (static_cast<std::size_t>(end_ - buffer_.get()) >= hand_over_size) hand_over();
}

void xml_printer::append(const char* text, std::size_t size) {
    std::memcpy(end_, text, size);
    end_ += size;
}

void xml_printer::append_number(unsigned value) {
    end_ = std::to_chars(end_, end_ + 16, value).ptr;
}

void xml_printer::begin_document() {}

void xml_printer::begin_page(unsigned page) {
    append("  <page n=\"", 11);
    append_number(page);
    append("\">\n", 3);
    hand_over_when_full();
}

void xml_printer::begin_line(unsigned line) {
    append("    <line n=\"", 13);
    append_number(line);
    append("\">", 2);
    hand_over_when_full();
}

void xml_printer::end_line() {
    append("</line>\n", 8);
    hand_over_when_full();
}

void xml_printer::end_page() {
    append("  </page>\n", 10);
    hand_over_when_full();
}

void xml_printer::end_document() {}

void xml_printer::input_waits() {
    hand_over();
}

void xml_printer::make_tag(text_tag& tag, const text_style& style) {
    std::string text = "<text cpi=\"" + std::to_string(style.cpi) + "\"";
    if (style.bold) text += " bold=\"yes\"";
    if (style.underline) text += " underline=\"yes\"";
    if (style.italic) text += " italic=\"yes\"";
    text += '>';
    std::copy(text.begin(), text.end(), tag.text.begin());
    tag.size = static_cast<std::uint8_t>(text.size());
    tag.cpi = style.cpi;
}

void xml_printer::print_text(std::string_view text, const text_style& style) {
    // The opening tags are made once for each pitch and attribute set.
    const unsigned attributes = style.bold | style.underline << 1 | style.italic << 2;
    text_tag& tag = tags_[static_cast<std::size_t>(style.cpi & 31) << 3 | attributes];
    if (tag.size == 0 || tag.cpi != style.cpi) make_tag(tag, style);
    // Most tags fit in 32 bytes.
    std::memcpy(end_, tag.text.data(), 32);
    if (tag.size > 32) std::memcpy(end_ + 32, tag.text.data() + 32, tag.text.size() - 32);
    end_ += tag.size;
    if (text.size() <= piece_size) {
        end_ = escape(end_, escapes_, text.data(), text.data() + text.size());
    } else {
        write_long_text(text);
    }
    append("</text>", 7);
    hand_over_when_full();
}

void xml_printer::write_long_text(std::string_view text) {
    // Escaped in pieces, so the buffer needs room for one piece only.
    while (!text.empty()) {
        hand_over_when_full();
        std::size_t piece = std::min(text.size(), piece_size);
        // A piece of UTF-8 ends between characters.
        while (escapes_.utf8 && piece < text.size() && piece > 1 &&
               (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80)
            --piece;
        end_ = escape(end_, escapes_, text.data(), text.data() + piece);
        text.remove_prefix(piece);
    }
}

}  // namespace dolm

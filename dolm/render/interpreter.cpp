#include "dolm/render/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dolm {

namespace {

// A run longer than this is handed to the sink in pieces of the same style, so a document
// without line ends still passes in constant memory. Sinks draw consecutive runs of one style
// exactly as one.
constexpr std::size_t run_limit = std::size_t{1} << 20;

constexpr std::size_t chunk_size = 64 * 1024;

constexpr unsigned char tab = 0x09, lf = 0x0A, ff = 0x0C, cr = 0x0D, si = 0x0F, dc2 = 0x12,
                        esc = 0x1B;

constexpr std::array<bool, 256> control_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {tab, lf, ff, cr, si, dc2, esc}) table[c] = true;
    return table;
}();

// The first control byte in [p, end), or end. Every control byte is below 0x1C, so 16 bytes at a
// time are skipped while all of them are at or above it.
const unsigned char* find_control(const unsigned char* p, const unsigned char* end) {
    for (;;) {
#if defined(__SSE2__)
        const __m128i floor = _mm_set1_epi8(0x1C);
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, floor), bytes)) != 0xFFFF) {
                break;
            }
            p += 16;
        }
#endif
        // A block with a low byte: look at it byte by byte (it may hold no control byte at all).
        const unsigned char* const stop = end - p > 16 ? p + 16 : end;
        while (p < stop && !control_bytes[*p]) ++p;
        if (p < stop || p == end) return p;
    }
}

enum class decoder { normal, escape, switch_bold, switch_underline, switch_italic };

// The pitch each byte after ESC sets, or 0 for a byte that is no pitch command.
constexpr std::array<std::int32_t, 256> escape_pitch = [] {
    std::array<std::int32_t, 256> table{};
    table[':'] = 12;
    table['M'] = 12;
    table['P'] = 10;
    table['g'] = 15;
    table['Q'] = 17;
    table['N'] = 20;
    return table;
}();

// The pitch SI condenses `cpi` to, or 0 where SI leaves it unchanged.
constexpr std::int32_t condensed_pitch(std::int32_t cpi) {
    return cpi == 10 ? 17 : cpi == 12 ? 20 : 0;
}

// The interpreter's state for one document: where the sink stands and what is not yet emitted.
class interpreter {
  public:
    explicit interpreter(document_printer& sink) : sink_(sink) {}
    void run(std::istream& in, unsigned lines_per_page);

  private:
    // The output steps.
    void open_page();
    void open_line();
    void flush();
    void close_line();
    void close_page();
    // Sets the pitch of the text that follows.
    void set_pitch(std::int32_t cpi);
    // An unknown sequence shows as "???"; a stream of them is bounded like any other text.
    void mark_unknown();

    document_printer& sink_;
    std::string pending_;       // bytes received, not yet emitted as a run
    std::uint32_t column_ = 0;  // 0 = no line open, else 1 + bytes emitted on the line
    std::uint32_t line_ = 0;    // 0 = no page open, else the open or next line (from 1)
    std::uint32_t page_ = 0;    // 0 = no document begun, else the open or next page (from 1)
    text_style style_;
};

}  // namespace

void interpreter::open_page() {
    if (page_ == 0) {
        sink_.begin_document();
        page_ = 1;
    }
    if (line_ == 0) {
        sink_.begin_page(page_);
        line_ = 1;
    }
}

void interpreter::open_line() {
    open_page();
    if (column_ == 0) {
        sink_.begin_line(line_);
        column_ = 1;
    }
}

void interpreter::flush() {
    if (pending_.empty()) return;
    open_line();
    sink_.print_text(pending_, style_);
    column_ += static_cast<std::uint32_t>(pending_.size());
    pending_.clear();
}

void interpreter::close_line() {
    flush();
    if (column_ != 0) {
        sink_.end_line();
        ++line_;
        column_ = 0;
    }
}

void interpreter::close_page() {
    close_line();
    if (line_ != 0) {
        sink_.end_page();
        ++page_;
        line_ = 0;
    }
}

void interpreter::set_pitch(std::int32_t cpi) {
    flush();
    style_.cpi = cpi;
}

void interpreter::mark_unknown() {
    if (pending_.size() + 3 > run_limit) flush();
    pending_.append("???");
}

void interpreter::run(std::istream& in, unsigned lines_per_page) {
    decoder state = decoder::normal;

    std::array<unsigned char, chunk_size> chunk;
    std::streambuf* buffer = in.rdbuf();
    while (buffer != nullptr) {
        // Take what the buffer holds without waiting for more, so output follows the input as it
        // arrives; wait (sgetc) only when the buffer is empty, and tell the sink first.
        std::streamsize available = buffer->in_avail();
        if (available <= 0) {
            sink_.input_waits();
            if (std::streambuf::traits_type::eq_int_type(buffer->sgetc(),
                                                         std::streambuf::traits_type::eof()))
                break;
            available = std::max<std::streamsize>(buffer->in_avail(), 1);
        }
        const std::streamsize got = buffer->sgetn(
            reinterpret_cast<char*>(chunk.data()),
            std::min<std::streamsize>(available, static_cast<std::streamsize>(chunk.size())));
        if (got <= 0) break;

        const unsigned char* p = chunk.data();
        const unsigned char* const end = p + got;
        while (p < end) {
            if (state == decoder::normal) {
                const unsigned char* text = p;
                p = find_control(p, end);
                if (p != text) {
                    pending_.append(reinterpret_cast<const char*>(text),
                                    static_cast<std::size_t>(p - text));
                    if (pending_.size() >= run_limit) flush();
                }
                if (p == end) break;
                switch (*p++) {
                    case tab:
                        open_line();
                        flush();
                        pending_.assign(8 - ((column_ - 1) % 8), ' ');
                        break;
                    case lf:
                        open_line();
                        close_line();
                        if (lines_per_page != 0 && line_ > lines_per_page) close_page();
                        break;
                    case ff:
                        open_page();
                        close_page();
                        break;
                    case cr:
                        break;
                    case si:
                        if (const std::int32_t cpi = condensed_pitch(style_.cpi)) set_pitch(cpi);
                        break;
                    case dc2:
                        set_pitch(10);
                        break;
                    case esc:
                        state = decoder::escape;
                        break;
                }
                continue;
            }

            const unsigned char c = *p;
            if (state == decoder::escape) {
                state = decoder::normal;
                ++p;
                if (const std::int32_t cpi = escape_pitch[c]) {
                    set_pitch(cpi);
                    continue;
                }
                switch (c) {
                    case '@':
                        flush();
                        style_ = text_style{};
                        break;
                    case 'E':
                        flush();
                        style_.bold = 1;
                        break;
                    case 'F':
                        flush();
                        style_.bold = 0;
                        break;
                    case 'B':
                        state = decoder::switch_bold;
                        break;
                    case 'U':
                        state = decoder::switch_underline;
                        break;
                    case 'I':
                        state = decoder::switch_italic;
                        break;
                    default:
                        // Unknown sequence: mark it, then read this byte again as text.
                        mark_unknown();
                        --p;
                        break;
                }
                continue;
            }

            // The switch digit after ESC B, ESC U or ESC I.
            const decoder which = state;
            state = decoder::normal;
            if (c != '0' && c != '1') {
                mark_unknown();
                continue;
            }
            ++p;
            flush();
            const unsigned value = c == '1' ? 1 : 0;
            if (which == decoder::switch_bold) style_.bold = value;
            if (which == decoder::switch_underline) style_.underline = value;
            if (which == decoder::switch_italic) style_.italic = value;
        }
    }

    close_page();
    if (page_ != 0) sink_.end_document();
}

void interpret(document_printer& sink, std::istream& in, unsigned lines_per_page) {
    interpreter(sink).run(in, lines_per_page);
}

}  // namespace dolm

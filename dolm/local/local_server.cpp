#include "dolm/local/local_server.h"

#include <algorithm>
#include <array>
#include <istream>
#include <streambuf>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dolm/render/xml_printer.h"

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

}  // namespace

local_server::local_server(client& c) : client_(c) {}

void local_server::open_line() {
    if (page_ == 0) {
        sink_->begin_document();
        page_ = 1;
    }
    if (line_ == 0) {
        sink_->begin_page(page_);
        line_ = 1;
    }
    if (column_ == 0) {
        sink_->begin_line(line_);
        column_ = 1;
    }
}

void local_server::flush() {
    if (pending_.empty()) return;
    open_line();
    sink_->print_text(pending_, style_);
    column_ += static_cast<std::uint32_t>(pending_.size());
    pending_.clear();
}

void local_server::close_line() {
    flush();
    if (column_ != 0) {
        sink_->end_line();
        ++line_;
        column_ = 0;
    }
}

void local_server::close_page() {
    close_line();
    if (line_ != 0) {
        sink_->end_page();
        ++page_;
        line_ = 0;
    }
}

void local_server::interpret(document_printer& sink, std::istream& in, unsigned lines_per_page) {
    sink_ = &sink;
    pending_.clear();
    style_ = text_style{};
    column_ = line_ = page_ = 0;
    decoder state = decoder::normal;
    // An unknown sequence shows as "???"; a stream of them is bounded like any other text.
    const auto mark_unknown = [this] {
        if (pending_.size() + 3 > run_limit) flush();
        pending_.append("???");
    };

    std::array<unsigned char, chunk_size> chunk;
    std::streambuf* buffer = in.rdbuf();
    while (buffer != nullptr) {
        // Take what the buffer holds without waiting for more, so output follows the input as it
        // arrives; wait (sgetc) only when the buffer is empty.
        std::streamsize available = buffer->in_avail();
        if (available <= 0) {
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
                        if (page_ == 0) {
                            sink_->begin_document();
                            page_ = 1;
                        }
                        if (line_ == 0) {
                            sink_->begin_page(page_);
                            line_ = 1;
                        }
                        close_page();
                        break;
                    case cr:
                        break;
                    case si:
                        if (style_.cpi == 10) {
                            flush();
                            style_.cpi = 17;
                        } else if (style_.cpi == 12) {
                            flush();
                            style_.cpi = 20;
                        }
                        break;
                    case dc2:
                        flush();
                        style_.cpi = 10;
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
                switch (c) {
                    case ':':
                    case 'M':
                        flush();
                        style_.cpi = 12;
                        break;
                    case 'P':
                        flush();
                        style_.cpi = 10;
                        break;
                    case 'g':
                        flush();
                        style_.cpi = 15;
                        break;
                    case 'Q':
                        flush();
                        style_.cpi = 17;
                        break;
                    case 'N':
                        flush();
                        style_.cpi = 20;
                        break;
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
    if (page_ != 0) sink_->end_document();
}

void local_server::xml(unsigned lines_per_page) {
    xml_printer printer(client_.output(), dolm_code_page());
    interpret(printer, client_.input(), lines_per_page);
}

}  // namespace dolm

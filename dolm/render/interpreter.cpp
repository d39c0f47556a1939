#include "dolm/render/interpreter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <streambuf>
#include <string_view>

#include "dolm/base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dolm {

namespace {

// A run longer than this is handed to the sink in pieces of the same style, so a document
// without line ends still passes in constant memory. Sinks draw consecutive runs of one style
// exactly as one.
constexpr std::size_t run_limit = std::size_t{1} << 20;

// The input is read in blocks of this size (or what the stream holds, if less).
constexpr std::size_t block_size = 64 * 1024;

// Bytes are copied 16 at a time; buffers have this much room after their last byte.
constexpr std::size_t slack = 16;

// UTF-8: the bytes of a character cut by the end of a block (at most 3) wait for the next block
// at the start of the buffer; a run repaired with U+FFFD takes up to 3 bytes for each byte.
constexpr std::size_t carry_limit = 3;
constexpr std::size_t repair_factor = 3;

constexpr unsigned char tab = 0x09, lf = 0x0A, ff = 0x0C, cr = 0x0D, si = 0x0F, dc2 = 0x12,
                        esc = 0x1B;

constexpr std::array<bool, 256> control_bytes = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {tab, lf, ff, cr, si, dc2, esc}) table[c] = true;
    return table;
}();

// The first control byte in [p, end), or end. Plain text, the bulk of any document, is passed
// over 16 bytes at a time: every control byte is below 0x1C, and only such low bytes, rare in
// text, are looked up one by one. Inlined into both decoding loops (a call for each control
// byte costs a fifth of the reading).
[[gnu::always_inline]] inline const unsigned char* find_control(const unsigned char* p,
                                                                const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i highest_control = _mm_set1_epi8(esc);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_control), bytes);
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(low)); mask != 0;
             mask &= mask - 1) {
            const unsigned char* const at = p + std::countr_zero(mask);
            if (control_bytes[*at]) return at;
        }
    }
#endif
    while (p < end && !control_bytes[*p]) ++p;
    return p;
}

// Copies `size` bytes 16 at a time. REQUIRES: `slack` bytes of room after both ranges.
void copy_bytes(char* out, const char* from, std::size_t size) {
#if defined(__SSE2__)
    for (std::size_t i = 0; i < size; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
#else
    std::memcpy(out, from, size);
#endif
}

enum class decoder { normal, escape, switch_bold, switch_underline, switch_italic };

// What the byte after ESC does.
struct escape_action {
    enum kind_type : std::uint8_t { unknown, pitch, bold, reset, switch_state } kind = unknown;
    std::int8_t value = 0;  // the pitch, the bold bit, or the switch's decoder state
};

constexpr std::array<escape_action, 256> escape_actions = [] {
    std::array<escape_action, 256> table{};
    const auto set = [&table](char c, escape_action::kind_type kind, int value) {
        table[static_cast<unsigned char>(c)] = {kind, static_cast<std::int8_t>(value)};
    };
    set(':', escape_action::pitch, 12);
    set('M', escape_action::pitch, 12);
    set('P', escape_action::pitch, 10);
    set('g', escape_action::pitch, 15);
    set('Q', escape_action::pitch, 17);
    set('N', escape_action::pitch, 20);
    set('E', escape_action::bold, 1);
    set('F', escape_action::bold, 0);
    set('@', escape_action::reset, 0);
    set('B', escape_action::switch_state, static_cast<int>(decoder::switch_bold));
    set('U', escape_action::switch_state, static_cast<int>(decoder::switch_underline));
    set('I', escape_action::switch_state, static_cast<int>(decoder::switch_italic));
    return table;
}();

// The pitch SI condenses `cpi` to, or 0 where SI leaves it unchanged.
constexpr std::int32_t condensed_pitch(std::int32_t cpi) {
    return cpi == 10 ? 17 : cpi == 12 ? 20 : 0;
}

// The interpreter's state for one document: where the sink stands and what is not yet emitted.
class interpreter {
  public:
    interpreter(document_printer& sink, unsigned lines_per_page, const code_page& page);
    void run(std::istream& in);

  private:
    // The output steps.
    void open_page();
    void open_line();
    void flush();
    void close_line();
    void close_page();
    // Sets the pitch of the text that follows.
    void set_pitch(std::int32_t cpi);

    // Building the run: plain text joins it where it lies in the input block while it can;
    // keep() copies it out of the block before the bytes there change.
    inline void take_text(const unsigned char* text, const unsigned char* end);
    void append_text(const unsigned char* text, const unsigned char* end);
    // UTF-8 text: whole characters join the run with their cells, ill-formed parts as U+FFFD.
    void take_utf8(const unsigned char* text, const unsigned char* end);
    void keep();
    // An unknown sequence shows as "???"; a stream of them is bounded like any other text.
    void mark_unknown();

    // Fills the input block after the carried bytes with what the stream holds, waiting only
    // when it holds nothing (the sink is told before). Returns the number of bytes read, 0 at
    // the end of the input.
    std::size_t refill(std::streambuf& buffer);
    // UTF-8: skips a byte order mark at the start of the document; false while the block is too
    // short to tell (its bytes are then carried).
    bool skip_byte_order_mark(const unsigned char*& p, const unsigned char* end);
    // UTF-8: what the last block left carried is text after all (the input has ended).
    void take_carried();
    // Decoding: a block of input, a control byte in the normal state, and the byte after ESC
    // or after a switch (false when it is to be read again in the normal state).
    void decode(const unsigned char* p, const unsigned char* end);
    template <bool utf8>
    void decode_text(const unsigned char* p, const unsigned char* end);
    [[gnu::always_inline]] inline void control(unsigned char c);
    bool sequence(unsigned char c);
    bool escape(unsigned char c);

    document_printer& sink_;
    const unsigned lines_per_page_;
    const bool utf8_;
    // The run not yet emitted: run_size_ bytes at run_, either still in the input block or
    // copied to pending_. Most runs reach the sink without a copy.
    const char* run_ = nullptr;
    std::size_t run_size_ = 0;
    std::unique_ptr<char[]> pending_;
    std::size_t run_cells_ = 0;  // UTF-8: the cells of the run (the one-byte pages: its size)
    std::uint32_t column_ = 0;   // 0 = no line open, else 1 + cells emitted on the line
    std::uint32_t line_ = 0;     // 0 = no page open, else the open or next line (from 1)
    std::uint32_t page_ = 0;     // 0 = no document begun, else the open or next page (from 1)
    text_style style_;
    decoder state_ = decoder::normal;
    std::size_t carry_ = 0;  // UTF-8: bytes at the start of block_ from the block before
    bool started_ = false;   // UTF-8: the start of the document has been looked at for a mark
    std::array<unsigned char, carry_limit + block_size + slack> block_{};
};

}  // namespace

// A run in pending_ grows past run_limit by at most one block's text before it is emitted (in
// UTF-8, one block with its carried bytes, each byte repaired to U+FFFD at worst).
interpreter::interpreter(document_printer& sink, unsigned lines_per_page, const code_page& page)
    : sink_(sink),
      lines_per_page_(lines_per_page),
      utf8_(page.utf8),
      pending_(new char[run_limit + repair_factor * (carry_limit + block_size) + slack]) {}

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
    if (column_ != 0) return;  // an open line lies on an open page
    open_page();
    sink_.begin_line(line_);
    column_ = 1;
}

void interpreter::flush() {
    if (run_size_ == 0) return;
    open_line();
    sink_.print_text(std::string_view(run_, run_size_), style_);
    column_ += static_cast<std::uint32_t>(utf8_ ? run_cells_ : run_size_);
    run_size_ = 0;
    run_cells_ = 0;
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

void interpreter::take_text(const unsigned char* text, const unsigned char* end) {
    // Most text starts a run, which then stays where it is; a block is never as long as a run
    // may be.
    if (run_size_ == 0) {
        run_ = reinterpret_cast<const char*>(text);
        run_size_ = static_cast<std::size_t>(end - text);
        return;
    }
    append_text(text, end);
}

void interpreter::append_text(const unsigned char* text, const unsigned char* end) {
    const auto size = static_cast<std::size_t>(end - text);
    keep();
    copy_bytes(pending_.get() + run_size_, reinterpret_cast<const char*>(text), size);
    run_size_ += size;
    if (run_size_ >= run_limit) flush();
}

void interpreter::take_utf8(const unsigned char* text, const unsigned char* end) {
    const std::string_view bytes(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(end - text));
    const utf8_measure whole = measure_utf8(bytes);
    if (whole.valid == bytes.size()) {
        run_cells_ += whole.cells;
        take_text(text, end);
        return;
    }
    keep();
    run_ = pending_.get();
    char* const out = copy_repaired_utf8(pending_.get() + run_size_, bytes, run_cells_);
    run_size_ = static_cast<std::size_t>(out - pending_.get());
    if (run_size_ >= run_limit) flush();
}

void interpreter::keep() {
    if (run_size_ == 0 || run_ == pending_.get()) return;
    copy_bytes(pending_.get(), run_, run_size_);
    run_ = pending_.get();
}

void interpreter::mark_unknown() {
    if (run_size_ + 3 > run_limit) flush();
    keep();
    run_ = pending_.get();
    std::memcpy(pending_.get() + run_size_, "???", 3);
    run_size_ += 3;
    run_cells_ += 3;
}

std::size_t interpreter::refill(std::streambuf& buffer) {
    std::streamsize available = buffer.in_avail();
    if (available <= 0) {
        sink_.input_waits();
        if (std::streambuf::traits_type::eq_int_type(buffer.sgetc(),
                                                     std::streambuf::traits_type::eof()))
            return 0;
        available = std::max<std::streamsize>(buffer.in_avail(), 1);
    }
    const std::streamsize got =
        buffer.sgetn(reinterpret_cast<char*>(block_.data() + carry_),
                     std::min<std::streamsize>(available, std::streamsize{block_size}));
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool interpreter::skip_byte_order_mark(const unsigned char*& p, const unsigned char* end) {
    const std::string_view start(reinterpret_cast<const char*>(p),
                                 static_cast<std::size_t>(end - p));
    if (start.size() < byte_order_mark.size() && byte_order_mark.starts_with(start)) return false;
    started_ = true;
    if (start.starts_with(byte_order_mark)) p += byte_order_mark.size();
    return true;
}

void interpreter::take_carried() {
    const std::size_t carried = carry_;
    carry_ = 0;
    if (carried != 0) take_utf8(block_.data(), block_.data() + carried);
}

void interpreter::decode(const unsigned char* p, const unsigned char* const end) {
    carry_ = 0;
    if (!utf8_) {
        decode_text<false>(p, end);
    } else if (started_ || skip_byte_order_mark(p, end)) {
        decode_text<true>(p, end);
    } else {
        carry_ = static_cast<std::size_t>(end - p);  // already at the start of the block
        return;
    }
    keep();  // the block is about to be refilled
    if (carry_ != 0) std::memmove(block_.data(), end - carry_, carry_);
}

// One loop for both kinds of page, made twice so that the one-byte pages test nothing of UTF-8;
// the helpers it calls for each control byte are inlined into both.
template <bool utf8>
void interpreter::decode_text(const unsigned char* p, const unsigned char* const end) {
    while (p < end) {
        if (state_ != decoder::normal) {
            if (sequence(*p)) ++p;
            continue;
        }
        // Plain text up to the next control byte joins the run in one piece.
        const unsigned char* const text = p;
        p = find_control(p, end);
        if constexpr (utf8) {
            // A character cut by the end of the block waits for the rest of its bytes.
            if (p == end) {
                carry_ = utf8_incomplete_tail(std::string_view(
                    reinterpret_cast<const char*>(text), static_cast<std::size_t>(end - text)));
            }
            if (p - carry_ != text) take_utf8(text, p - carry_);
        } else if (p != text) {
            take_text(text, p);
        }
        if (p == end) return;
        // The codes are tested in the order of how often they come; the byte after ESC is
        // decoded at once when the block holds it.
        const unsigned char c = *p++;
        if (c == esc) {
            if (p == end) {
                state_ = decoder::escape;
            } else if (escape(*p)) {
                ++p;
            }
        } else if (c == lf) {
            open_line();
            close_line();
            if (lines_per_page_ != 0 && line_ > lines_per_page_) close_page();
        } else {
            control(c);
        }
    }
}

void interpreter::control(unsigned char c) {
    if (c == tab) {
        open_line();
        flush();
        // The spaces go out with the next run.
        const std::uint32_t spaces = 8 - ((column_ - 1) % 8);
        std::memset(pending_.get(), ' ', spaces);
        run_ = pending_.get();
        run_size_ = spaces;
        run_cells_ = spaces;
    } else if (c == ff) {
        open_page();
        close_page();
    } else if (c == si) {
        if (const std::int32_t cpi = condensed_pitch(style_.cpi)) set_pitch(cpi);
    } else if (c == dc2) {
        set_pitch(10);
    }
    // CR leaves no trace.
}

bool interpreter::sequence(unsigned char c) {
    const decoder which = state_;
    state_ = decoder::normal;
    if (which == decoder::escape) return escape(c);
    // The switch digit after ESC B, ESC U or ESC I.
    if (c != '0' && c != '1') {
        mark_unknown();
        return false;
    }
    flush();
    const unsigned value = c == '1' ? 1 : 0;
    if (which == decoder::switch_bold) style_.bold = value;
    if (which == decoder::switch_underline) style_.underline = value;
    if (which == decoder::switch_italic) style_.italic = value;
    return true;
}

bool interpreter::escape(unsigned char c) {
    const escape_action action = escape_actions[c];
    switch (action.kind) {
        case escape_action::pitch:
            set_pitch(action.value);
            return true;
        case escape_action::bold:
            flush();
            style_.bold = static_cast<std::uint32_t>(action.value);
            return true;
        case escape_action::reset:
            flush();
            style_ = text_style{};
            return true;
        case escape_action::switch_state:
            state_ = static_cast<decoder>(action.value);
            return true;
        case escape_action::unknown:
            break;
    }
    // Unknown sequence: mark it, then read this byte again as text.
    mark_unknown();
    return false;
}

void interpreter::run(std::istream& in) {
    if (std::streambuf* const buffer = in.rdbuf()) {
        while (const std::size_t got = refill(*buffer))
            decode(block_.data(), block_.data() + carry_ + got);
    }
    take_carried();
    close_page();
    if (page_ != 0) sink_.end_document();
}

void interpret(document_printer& sink, std::istream& in, unsigned lines_per_page,
               const code_page& page) {
    interpreter(sink, lines_per_page, page).run(in);
}

}  // namespace dolm

// Text runs of the PDF device: a font at one size with the advance of every byte (measure), the
// part of a run that reaches the sheet (clip), and the text objects of a page's content stream
// (emit). Text is written in call order (the reading order of the document) as Tj runs, at the
// em the font asks for and with horizontal scaling (Tz) that makes one character advance
// exactly the requested width; strings hold the document's own bytes, which each font's
// encoding maps to glyph numbers.
//
// In UTF-8 documents a run is read as characters (run_char): each takes its cells of the style's
// blank advance, and a string holds the codes the document's fonts give its characters.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dolm/base/utf8.h"
#include "dolm/platform/pdf/pdf_fonts.h"

namespace dolm::pdf {

// Largest em, in logical units for measuring and in points for drawing (over 5 metres).
constexpr double max_em = 16000;

// One font at one size, in logical units: the em, and per byte its advance.
struct font_entry {
    int style = 0;
    double em_x = 0, em_y = 0;
    double ascent = 0, descent = 0;
    std::array<double, 256> advance{};
    // The advance of every byte when all 256 have the same one (a monospace face without
    // fallbacks of another width); 0 otherwise.
    double uniform = 0;
    double cell = 0;  // one character cell: the blank advance of the style's first face
};

// Where a missing-glyph box is drawn, in PDF's coordinates: the glyph's origin and the size of
// one font unit across and up.
struct missing_box {
    double x, y, unit_x, unit_y;
    const face* shown;
};

// One character of a UTF-8 run: the character, its glyph and its cells.
struct run_char {
    char32_t c;
    char_glyph g;
    std::uint8_t cells;
};

struct font_key {
    std::int32_t height, width;
    bool bold, italic, graphics;
    auto operator<=>(const font_key&) const = default;
};

// The font `key` asks for, in logical units of the device.
std::unique_ptr<font_entry> make_font_entry(const font_set& fonts, const font_key& key);

// The advance of `size` bytes in logical units.
inline double measure(const font_entry& f, const unsigned char* bytes, std::size_t size) {
    if (f.uniform != 0) return f.uniform * static_cast<double>(size);
    double extent = 0;
    for (std::size_t i = 0; i < size; ++i) extent += f.advance[bytes[i]];
    return extent;
}

// The characters of `size` bytes of UTF-8 (ill-formed parts as U+FFFD) into `out`, each with
// its glyph from `glyph_of(c)`; returns their cells.
template <typename glyph_lookup>
std::size_t read_run(const unsigned char* bytes, std::size_t size, std::vector<run_char>& out,
                     glyph_lookup&& glyph_of);

// A character followed by combining marks from another face is drawn from the marks' face when
// that face has it, so that readers (and eyes) see the marks on their base.
void join_marks(const font_set& fonts, std::vector<run_char>& chars);

// Where a run stands in logical units: the left end of its first byte and its baseline, from
// text_out's reference point, the text alignment (text_align bits) and the run's advance.
struct run_origin {
    double left, baseline;
};
run_origin place_run(const font_entry& f, double extent, std::uint32_t align, std::int32_t x,
                     std::int32_t y);

// The bytes [first, last) of a run that reach the sheet, and the logical x where the first
// one starts.
struct visible_run {
    std::size_t first, last;
    double left;
};

// A run on the device: its logical left end, the device x of that end and its advance in
// device pixels, and device pixels per logical unit.
struct device_run {
    double left, px, width_px, sx;
};

// A run that reaches beyond the sheet's width (`slack` device pixels either side) is cut to
// the bytes that can be seen; a mirrored mapping (sx <= 0) keeps the whole run.
visible_run clip_run(const font_entry& f, const unsigned char* bytes, std::size_t size,
                     const device_run& at, double slack, double sheet_width);
// The same for the characters of a UTF-8 run: first and last count characters.
visible_run clip_chars(const font_entry& f, const std::vector<run_char>& chars,
                       const device_run& at, double slack, double sheet_width);

// How a run is written: device pixels per logical unit and the device x of logical 0 on the
// text's axis, the baseline in PDF's coordinates (y upwards), and the em in device pixels.
struct run_mapping {
    double origin_x, scale_x;
    double y;
    double em_x, em_y;
};

// The text objects of one page's content stream. It keeps the font, size and scale in force,
// the start of the text line and where a reader's pen stands, so a run writes only what
// changed. Rectangles and images end the text object first (end_text).
class text_writer {
  public:
    explicit text_writer(std::string& content) : content_(content) {}

    // A new page: nothing is in force.
    void start_page();
    void end_text();

    // Writes bytes [run.first, run.last) of a run in font `f`, marking the bytes drawn in
    // `used`. Returns the logical x where the run ends.
    double show(const font_set& fonts, const font_entry& f, const unsigned char* bytes,
                const visible_run& run, const run_mapping& at, std::array<bool, 256>& used);

    // Writes characters [run.first, run.last) of a UTF-8 run: ASCII marked in `used`, the rest
    // given codes by `usage`. A character of no width is drawn over the cells of the one before
    // it. Returns the logical x where the run ends.
    // The missing-glyph boxes are added to `boxes`, for the device to draw outside the text.
    double show_chars(const font_set& fonts, const font_entry& f,
                      const std::vector<run_char>& chars, const visible_run& run,
                      const run_mapping& at, std::array<bool, 256>& used, font_usage& usage,
                      std::vector<missing_box>& boxes);

  private:
    // One character of show_chars at device x `x`: in the string open, or in a new one.
    // Returns where the box is when the character is a missing glyph.
    std::optional<missing_box> put_char(const font_set& fonts, const font_entry& f,
                                        const run_char& rc, double x, const run_mapping& at,
                                        std::array<bool, 256>& used, font_usage& usage);
    void close_string();
    void begin_text();
    void select(int face, double em_y, double scale);
    double move_to(double tx, double ty);
    void put_bytes(const std::array<std::array<char, 5>, 256>& codes, const unsigned char* bytes,
                   std::size_t size, std::array<bool, 256>& used);

    std::string& content_;
    bool in_text_ = false;
    int text_face_ = -1;
    double text_size_ = -1, text_scale_ = -1;
    double written_size_ = 0, written_scale_ = 0;  // as the reader takes them
    double line_x_ = 0, line_y_ = 0;               // start of the text line, PDF coordinates
    bool pen_known_ = false;                       // pen_x_ holds the reader's pen
    bool in_string_ = false;                       // show_chars: a string is open
    double pen_x_ = 0;                             // after the last Tj, PDF coordinates
    // How far a run may start from the reader's pen and still follow on without a move:
    // 1/20 of a twip, far below what a printer or a screen shows.
    static constexpr double pen_slack = 0.05;
};

template <typename glyph_lookup>
std::size_t read_run(const unsigned char* bytes, std::size_t size, std::vector<run_char>& out,
                     glyph_lookup&& glyph_of) {
    out.clear();
    std::size_t cells = 0;
    const unsigned char* const end = bytes + size;
    while (bytes < end) {
        const utf8_char u = decode_utf8(bytes, end);
        bytes += u.size;
        const auto w = static_cast<std::uint8_t>(cell_width(u.c));
        out.push_back({u.c, glyph_of(u.c), w});
        cells += w;
    }
    return cells;
}

}  // namespace dolm::pdf

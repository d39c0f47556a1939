#include "dolm/platform/pdf/text_run.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dolm/platform/device.h"
#include "dolm/platform/pdf/pdf_file.h"

namespace dolm::pdf {

namespace {

// A number as put_number writes it (thousandths, half away from zero), as a reader takes it.
double as_written(double value) {
    return std::round(value * 1000) / 1000;
}

// The end of the piece of [from, last) that one face draws.
std::size_t face_run_end(const font_set& fonts, int style, const unsigned char* bytes,
                         std::size_t from, std::size_t last) {
    if (fonts.single_face(style)) return last;
    const auto& glyphs = fonts.bytes(style);
    const int face = glyphs[bytes[from]].face;
    std::size_t end = from;
    while (end < last && glyphs[bytes[end]].face == face) ++end;
    return end;
}

}  // namespace

std::unique_ptr<font_entry> make_font_entry(const font_set& fonts, const font_key& key) {
    auto e = std::make_unique<font_entry>();
    e->style = key.graphics ? font_set::graphics_style + (key.bold ? 1 : 0)
                            : (key.bold ? 1 : 0) | (key.italic ? 2 : 0);
    const face& primary = fonts.primary(e->style);
    // A negative height asks for the em; a positive one for the cell (ascent + descent);
    // 0 for a default of 12 points.
    double em_y = 240;
    if (key.height < 0) em_y = -static_cast<double>(key.height);
    if (key.height > 0) em_y = key.height / (primary.ascent + primary.descent);
    double em_x = key.width > 0 ? key.width / primary.blank_advance : em_y;
    e->em_x = std::clamp(em_x, 1.0, max_em);
    e->em_y = std::clamp(em_y, 1.0, max_em);
    e->ascent = primary.ascent * e->em_y;
    e->descent = primary.descent * e->em_y;
    for (int b = 0; b < 256; ++b) e->advance[b] = fonts.bytes(e->style)[b].advance * e->em_x;
    e->cell = primary.blank_advance * e->em_x;
    if (std::all_of(e->advance.begin(), e->advance.end(),
                    [&](double a) { return a == e->advance[0]; }))
        e->uniform = e->advance[0];
    return e;
}

run_origin place_run(const font_entry& f, double extent, std::uint32_t align, std::int32_t x,
                     std::int32_t y) {
    double left = x;
    if ((align & text_align::center) == text_align::center)
        left -= extent / 2;
    else if (align & text_align::right)
        left -= extent;
    double baseline = y;
    if ((align & text_align::baseline) == text_align::baseline)
        baseline = y;
    else if (align & text_align::bottom)
        baseline = y - f.descent;
    else
        baseline = y + f.ascent;
    return {left, baseline};
}

visible_run clip_run(const font_entry& f, const unsigned char* bytes, std::size_t size,
                     const device_run& at, double slack, double sheet_width) {
    visible_run run{0, size, at.left};
    const double sx = at.sx;
    if (!(sx > 0 && (at.px < -slack || at.px + at.width_px > sheet_width + slack))) return run;
    double pen = at.px;
    while (run.first < size && pen + f.advance[bytes[run.first]] * sx < -slack)
        pen += f.advance[bytes[run.first++]] * sx;
    double end = pen;
    run.last = run.first;
    while (run.last < size && end <= sheet_width + slack) end += f.advance[bytes[run.last++]] * sx;
    run.left += (pen - at.px) / sx;
    return run;
}

void join_marks(const font_set& fonts, std::vector<run_char>& chars) {
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const char_glyph& mark = chars[i].g;
        if (chars[i].cells != 0 || !mark.drawn || mark.missing) continue;
        std::size_t base = i - 1;
        while (base > 0 && chars[base].cells == 0) --base;
        run_char& b = chars[base];
        if (b.cells == 0 || !b.g.drawn || b.g.missing || b.g.face == mark.face) continue;
        if (const unsigned glyph = fonts.faces()[mark.face]->glyph(b.c); glyph != 0)
            b.g = {static_cast<std::uint16_t>(glyph), mark.face, true, false};
    }
}

visible_run clip_chars(const font_entry& f, const std::vector<run_char>& chars,
                       const device_run& at, double slack, double sheet_width) {
    const std::size_t size = chars.size();
    visible_run run{0, size, at.left};
    const double sx = at.sx;
    if (!(sx > 0 && (at.px < -slack || at.px + at.width_px > sheet_width + slack))) return run;
    const auto width = [&](std::size_t i) { return chars[i].cells * f.cell * sx; };
    double pen = at.px;
    while (run.first < size && pen + width(run.first) < -slack) pen += width(run.first++);
    double end = pen;
    run.last = run.first;
    while (run.last < size && end <= sheet_width + slack) end += width(run.last++);
    run.left += (pen - at.px) / sx;
    return run;
}

void text_writer::start_page() {
    in_string_ = false;
    in_text_ = false;
    text_face_ = -1;
    text_size_ = text_scale_ = -1;
}

void text_writer::begin_text() {
    if (in_text_) return;
    content_ += "BT\n";
    in_text_ = true;
    line_x_ = line_y_ = 0;
    pen_known_ = false;
}

void text_writer::end_text() {
    close_string();
    if (!in_text_) return;
    content_ += "ET\n";
    in_text_ = false;
}

double text_writer::show(const font_set& fonts, const font_entry& f, const unsigned char* bytes,
                         const visible_run& run, const run_mapping& at,
                         std::array<bool, 256>& used) {
    const auto& glyphs = fonts.bytes(f.style);
    const face& primary = fonts.primary(f.style);
    double pen = run.left;
    std::size_t i = run.first;
    while (i < run.last) {
        const int face_index = glyphs[bytes[i]].face;
        const face& shown = *fonts.faces()[static_cast<std::size_t>(face_index)];
        begin_text();
        // One blank of the shown face, as the file gives its width, advances one blank of
        // the style's first face at this size.
        select(face_index, at.em_y,
               100 * at.em_x * primary.blank_advance / (at.em_y * shown.written_blank));
        const double start = move_to((pen - at.origin_x) * at.scale_x, at.y);
        const std::size_t from = i;
        i = face_run_end(fonts, f.style, bytes, i, run.last);
        put_bytes(fonts.codes(f.style), bytes + from, i - from, used);
        pen += measure(f, bytes + from, i - from);
        // Where the reader's pen stands now: the blanks of the shown face at the size and
        // scale as written.
        pen_known_ = fonts.blank_widths(f.style);
        pen_x_ = start + static_cast<double>(i - from) * shown.written_blank * written_size_ *
                             written_scale_ / 100;
    }
    return pen;
}

double text_writer::show_chars(const font_set& fonts, const font_entry& f,
                               const std::vector<run_char>& chars, const visible_run& run,
                               const run_mapping& at, std::array<bool, 256>& used,
                               font_usage& usage, std::vector<missing_box>& boxes) {
    double pen = run.left;
    double base_left = pen - f.cell;  // a mark first in the run stands over the cell before it
    unsigned base_cells = 1;
    for (std::size_t i = run.first; i < run.last; ++i) {
        const run_char& rc = chars[i];
        double left = pen;
        if (rc.cells == 0) {
            // Over the middle of the character before it.
            left = base_left + f.cell * (base_cells - 1) / 2;
        } else {
            base_left = pen;
            base_cells = rc.cells;
            pen += rc.cells * f.cell;
        }
        if (!rc.g.drawn) continue;
        const double x = (left - at.origin_x) * at.scale_x;
        if (auto box = put_char(fonts, f, rc, x, at, used, usage)) boxes.push_back(*box);
    }
    close_string();
    return pen;
}

std::optional<missing_box> text_writer::put_char(const font_set& fonts, const font_entry& f,
                                                 const run_char& rc, double x,
                                                 const run_mapping& at, std::array<bool, 256>& used,
                                                 font_usage& usage) {
    const face& primary = fonts.primary(f.style);
    const face& shown = *fonts.faces()[rc.g.face];
    double written_advance = written_thousandths(shown.advance(rc.g.glyph)) / 1000;
    double em = at.em_y, y = at.y, scale = 0;
    if (shown.fixed_pitch) {
        // One blank of the shown face advances one blank of the style's first face.
        scale = 100 * at.em_x * primary.blank_advance / (at.em_y * shown.written_blank);
    } else {
        // The fallback fills the cell: its ascent and descent the cell's height, the glyph's
        // advance its cells, its top at the cell's top.
        em = at.em_y * (primary.ascent + primary.descent) / (shown.ascent + shown.descent);
        y = at.y + primary.ascent * at.em_y - shown.ascent * em;
        const double unit =
            written_advance > 0 && rc.cells > 0 ? written_advance / rc.cells : shown.cell_advance;
        scale = 100 * at.em_x * primary.blank_advance / (em * unit);
    }
    const bool follows = in_string_ && rc.g.face == text_face_ && em == text_size_ &&
                         std::abs(scale - text_scale_) <= 1e-9 && y == line_y_ && pen_known_ &&
                         std::abs(x - pen_x_) <= pen_slack;
    if (!follows) {
        close_string();
        begin_text();
        select(rc.g.face, em, scale);
        pen_x_ = move_to(x, y);
        pen_known_ = true;
        content_ += '(';
        in_string_ = true;
    }
    if (rc.c < 0x80 && rc.g.face == fonts.bytes(f.style)[rc.c].face) {
        const auto& code = fonts.codes(f.style)[rc.c];
        content_.append(code.data(), static_cast<std::size_t>(code[4]));
        used[rc.c] = true;
    } else if (usage.put_code(content_, rc.g, rc.c, rc.cells == 0)) {
        written_advance = 0;
    }
    pen_x_ += written_advance * written_size_ * written_scale_ / 100;
    if (!rc.g.missing) return std::nullopt;
    const double unit = written_size_ / shown.units_per_em;
    return missing_box{x, y, unit * written_scale_ / 100, unit, &shown};
}

void text_writer::close_string() {
    if (!in_string_) return;
    content_ += ")Tj\n";
    in_string_ = false;
}

// The face and size (Tf) and the horizontal scale (Tz), each written when it changes.
void text_writer::select(int face, double em_y, double scale) {
    if (face != text_face_ || em_y != text_size_) {
        content_ += "/F";
        put_number(content_, face);
        content_ += ' ';
        put_number(content_, em_y);
        content_ += " Tf\n";
        text_face_ = face;
        text_size_ = em_y;
        written_size_ = as_written(em_y);
    }
    if (std::abs(scale - text_scale_) > 1e-9) {
        put_number(content_, scale);
        content_ += " Tz\n";
        text_scale_ = scale;
        written_scale_ = as_written(scale);
    }
}

// Moves to the start of a run (Td) unless it starts where a reader's pen stands after the last
// one (a line's runs mostly follow each other). It then starts at the pen, which the next run
// is compared with: the slack cannot add up along the line. Returns where the run starts.
double text_writer::move_to(double tx, double ty) {
    const bool move = !pen_known_ || ty != line_y_ || std::abs(tx - pen_x_) > pen_slack;
    if (!move) return pen_x_;
    put_number(content_, tx - line_x_);
    content_ += ' ';
    put_number(content_, ty - line_y_);
    content_ += " Td";
    line_x_ = tx;
    line_y_ = ty;
    return tx;
}

// Each byte as a string byte (the fonts map bytes to glyphs), escaped.
void text_writer::put_bytes(const std::array<std::array<char, 5>, 256>& codes,
                            const unsigned char* bytes, std::size_t size,
                            std::array<bool, 256>& used) {
    content_ += '(';
    const std::size_t at = content_.size();
    content_.resize(at + 4 * size);
    char* out = content_.data() + at;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        used[b] = true;
        std::memcpy(out, codes[b].data(), 4);
        out += codes[b][4];
    }
    content_.resize(static_cast<std::size_t>(out - content_.data()));
    content_ += ")Tj\n";
}

}  // namespace dolm::pdf

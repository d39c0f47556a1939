// The drawing device on a PDF writer of our own: text in Liberation Mono, images stored once.
// Bytes are characters of the code page DOLM_CODEPAGE names (in UTF-8, sequences of one to four
// bytes, each character one or two cells); box-drawing pieces, blocks and shades are drawn from
// DejaVu Sans Mono when the page printer asks for the graphics face.
//
// Every page's content stream starts by scaling twips (device pixels, pdf_output.h) to points,
// so positions are written as the integers they usually are. Text runs are written by
// text_run.h; underlines and the opaque text box are filled rectangles, and images are drawn
// from a memory device (memory_device.h). Each page is compressed and written when it ends;
// fonts, the shared resources, the page tree and the cross references follow at the end of the
// document (pdf_output.h).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dolm/base/utf8.h"
#include "dolm/platform/device.h"
#include "dolm/platform/pdf/memory_device.h"
#include "dolm/platform/pdf/pdf_file.h"
#include "dolm/platform/pdf/pdf_output.h"
#include "dolm/platform/pdf/text_run.h"
#include "dolm/platform/print_target.h"
#include "dolm/platform/settings.h"

namespace dolm {

namespace {

using pdf::put_number;

// std::lround for values an int32_t holds, without the library call: the text of every run
// is measured.
std::int32_t round_half_away(double value) {
    auto whole = static_cast<std::int64_t>(value);  // toward zero; value - whole is exact
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5) ++whole;
    if (rest <= -0.5) --whole;
    return static_cast<std::int32_t>(whole);
}

// Bytes of a sheet's content kept in memory at most: past them it is written out in a part.
constexpr std::size_t sheet_content_limit = std::size_t{4} << 20;

// A rectangle in device pixels, cut to the sheet: left <= right, top <= bottom.
struct sheet_box {
    double left, top, right, bottom;
    bool empty() const { return left >= right || top >= bottom; }
};

// The printer device: draws into a pdf_output, which it may share with the devices of other
// copies (the pdf: file target) or own (one PDF streamed into a sink).
class pdf_device : public pdf::pdf_dc_base {
  public:
    pdf_device(std::shared_ptr<pdf::pdf_output> output, bool owns_document)
        : pdf_dc_base(std::make_shared<pdf::object_table>(), output->width_px(),
                      output->height_px()),
          output_(std::move(output)),
          owns_document_(owns_document),
          sheet_twips_(output_->height_twips()) {}

    ~pdf_device() override {
        // The job is not ended here; a document streamed into its own sink is still completed
        // so that what was drawn stays readable.
        if (owns_document_) {
            try {
                output_->finish();
            } catch (...) {
            }
        }
    }

    const code_page& text_page() const override { return output_->page(); }
    char32_t take_missing_glyph() override { return output_->take_missing(); }

    int start_doc(const std::string& name) override {
        if (in_doc_) return fail(EINVAL), 0;
        std::uint32_t code = 0;
        std::string why;
        if (!output_->open(name, code, why)) return fail(code, why), 0;
        in_doc_ = true;
        return 1;
    }

    int end_doc() override {
        if (!in_doc_) return fail(EINVAL), 0;
        if (in_page_) end_page();
        in_doc_ = false;
        if (owns_document_)
            output_->finish();
        else
            output_->check();
        return 1;
    }

    int start_page() override {
        if (!in_doc_ || in_page_) return fail(EINVAL), 0;
        output_->check();
        in_page_ = true;
        reset_mapping();
        content_.clear();
        content_ += ".05 0 0 .05 0 0 cm\n";  // twips from here on
        text_.start_page();
        return 1;
    }

    int end_page() override {
        if (!in_page_) return fail(EINVAL), 0;
        flush_underlines();
        text_.end_text();
        in_page_ = false;
        output_->add_page(content_);
        output_->check();
        return 1;
    }

    gdi_object load_bitmap(const std::string& file) override {
        std::uint32_t code = 0;
        std::string why;
        pdf::stored_image image;
        if (!output_->image(file, image, code, why)) return fail(code, why), 0;
        return table_->add({0, false, {}, image, 0});
    }

    gdi_object select_object(gdi_object id) override {
        if (id == pdf::stock_bitmap) return fail(EINVAL), 0;
        pdf::object_table::object* o = id == pdf::stock_font ? nullptr : table_->find(id);
        if (id != pdf::stock_font && (o == nullptr || !o->is_font)) return fail(EINVAL), 0;
        const gdi_object previous = font_;
        if (pdf::object_table::object* p = table_->find(previous)) --p->selected;
        if (o != nullptr) ++o->selected;
        font_ = id;
        return previous;
    }

    void set_bk_mode(bk_mode mode) override { bk_mode_ = mode; }
    void set_text_align(std::uint32_t align) override { align_ = align; }

    void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) override {
        if (!in_page_ || size == 0) return;
        const pdf::font_entry& f = current_font();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        const bool utf8 = output_->page().utf8;
        const double extent = utf8 ? static_cast<double>(read_chars(f, bytes, size)) * f.cell
                                   : pdf::measure(f, bytes, size);
        const auto [left, baseline] = pdf::place_run(f, extent, align_, x, y);

        const double sx = scale_x(), sy = scale_y();
        const double em_y = f.em_y * std::abs(sy), em_x = f.em_x * std::abs(sx);
        // A mapping that blows the font up beyond any sheet draws nothing (see max_em).
        if (em_y * pdf::points_per_pixel > pdf::max_em ||
            em_x * pdf::points_per_pixel > pdf::max_em)
            return;
        // Skip what lies off the sheet, with one em of slack.
        const double px = to_device_x(left), py = to_device_y(baseline);
        if (py < -em_y || py > height_ + em_y) return;
        const double run = extent * sx;
        if (std::max(px, px + run) < -em_y || std::min(px, px + run) > width_ + em_y) return;

        if (bk_mode_ == bk_mode::opaque) {
            flush_underlines();
            fill_white(on_sheet(to_device_x(left), to_device_y(baseline - f.ascent),
                                to_device_x(left + extent), to_device_y(baseline + f.descent)));
        }
        // The bytes on the sheet: a run that reaches beyond it is cut to what can be seen.
        const pdf::device_run placed{left, px, run, sx};
        const pdf::visible_run visible = utf8 ? pdf::clip_chars(f, chars_, placed, em_y, width_)
                                              : pdf::clip_run(f, bytes, size, placed, em_y, width_);
        const pdf::run_mapping at{double(org_x_), sx, sheet_twips_ - to_device_y(baseline), em_x,
                                  em_y};
        const double end =
            utf8 ? text_.show_chars(output_->fonts(), f, chars_, visible, at,
                                    output_->used(f.style), output_->usage(), boxes_)
                 : text_.show(output_->fonts(), f, bytes, visible, at, output_->used(f.style));

        if (font_desc_().underline) {
            underlines_.push_back(
                {visible.left, baseline + f.em_y * 0.12, end, baseline + f.em_y * 0.17});
            underline_mapping_.push_back({sx, sy, double(org_x_), double(org_y_)});
        }
        spill_if_large();
    }

    text_size text_extent(const char* text, std::size_t size) override {
        const pdf::font_entry& f = current_font();
        const double extent =
            output_->page().utf8
                ? static_cast<double>(utf8_cells(std::string_view(text, size))) * f.cell
                : pdf::measure(f, reinterpret_cast<const unsigned char*>(text), size);
        return {round_half_away(std::min(extent, 2147483647.0)),
                round_half_away(f.ascent + f.descent)};
    }

    std::unique_ptr<device> create_compatible_dc() override {
        return std::make_unique<pdf::pdf_memory_device>(table_, width_, height_);
    }

    bool bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, device& source,
                 std::int32_t sx, std::int32_t sy) override {
        return blit(x, y, cx, cy, source, sx, sy, cx, cy);
    }

    bool stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                     device& source, std::int32_t sx, std::int32_t sy, std::int32_t scx,
                     std::int32_t scy) override {
        return blit(x, y, cx, cy, source, sx, sy, scx, scy);
    }

  private:
    // A sheet that never ends (no line height, no page length, endless text) would otherwise
    // grow in memory without limit: past sheet_content_limit what it has drawn goes to the
    // document as a content stream of its own.
    void spill_if_large() {
        if (content_.size() + underlines_.size() * 64 + boxes_.size() * 1024 < sheet_content_limit)
            return;
        flush_underlines();
        output_->add_part(content_);
    }

    // Reads a UTF-8 run into chars_ with the glyphs of the current style; returns its cells.
    std::size_t read_chars(const pdf::font_entry& f, const unsigned char* bytes, std::size_t size) {
        const std::size_t cells = pdf::read_run(
            bytes, size, chars_, [&](char32_t c) { return output_->glyph(f.style, c); });
        pdf::join_marks(output_->fonts(), chars_);
        return cells;
    }

    const font_desc& font_desc_() const {
        static const font_desc stock{};
        const pdf::object_table::object* o = table_->find(font_);
        return o == nullptr ? stock : o->font;
    }

    const pdf::font_entry& current_font() {
        const font_desc& desc = font_desc_();
        const pdf::font_key key{desc.height, desc.width, desc.weight >= 600,
                                desc.italic && !desc.graphics, desc.graphics};
        if (cached_ != nullptr && key == cached_key_) return *cached_;
        auto found = fonts_.find(key);
        if (found == fonts_.end()) {
            if (fonts_.size() >= font_limit) fonts_.clear();
            found = fonts_.emplace(key, pdf::make_font_entry(output_->fonts(), key)).first;
        }
        cached_key_ = key;
        cached_ = found->second.get();
        return *cached_;
    }

    // Two corners in device pixels, as a rectangle cut to the sheet.
    sheet_box on_sheet(double x0, double y0, double x1, double y1) const {
        const double width = width_, height = height_;
        return {std::clamp(std::min(x0, x1), 0.0, width), std::clamp(std::min(y0, y1), 0.0, height),
                std::clamp(std::max(x0, x1), 0.0, width),
                std::clamp(std::max(y0, y1), 0.0, height)};
    }

    // Appends a rectangle, PDF's way up.
    void put_rect(const sheet_box& box) {
        put_number(content_, box.left);
        content_ += ' ';
        put_number(content_, sheet_twips_ - box.bottom);
        content_ += ' ';
        put_number(content_, box.right - box.left);
        content_ += ' ';
        put_number(content_, box.bottom - box.top);
        content_ += " re\n";
    }

    // Fills a rectangle white (the opaque text box, a blit of the stock bitmap).
    void fill_white(const sheet_box& box) {
        if (box.empty()) return;
        text_.end_text();
        content_ += "1 g\n";
        put_rect(box);
        content_ += "f\n0 g\n";
    }

    // Missing-glyph boxes, each the fallback face's glyph 0 drawn as a path (readers leave
    // glyph 0 out), wait like the underlines.
    void flush_boxes() {
        if (boxes_.empty()) return;
        text_.end_text();
        for (const pdf::missing_box& b : boxes_) {
            content_ += "q ";
            for (double v : {b.unit_x, 0.0, 0.0, b.unit_y, b.x, b.y}) {
                put_number(content_, v);
                content_ += ' ';
            }
            content_ += "cm\n";
            content_ += b.shown->missing_path;
            content_ += "f Q\n";
        }
        boxes_.clear();
    }

    // Underlines wait until something may cover them, then are filled together.
    void flush_underlines() {
        flush_boxes();
        if (underlines_.empty()) return;
        text_.end_text();
        bool any = false;
        for (std::size_t k = 0; k < underlines_.size(); ++k) {
            const auto& r = underlines_[k];
            const auto& m = underline_mapping_[k];
            const sheet_box box = on_sheet((r[0] - m[2]) * m[0], (r[1] - m[3]) * m[1],
                                           (r[2] - m[2]) * m[0], (r[3] - m[3]) * m[1]);
            if (box.empty()) continue;
            put_rect(box);
            any = true;
        }
        if (any) content_ += "f\n";
        underlines_.clear();
        underline_mapping_.clear();
    }

    bool blit(double x, double y, double cx, double cy, device& source, double sx, double sy,
              double scx, double scy) {
        auto* memory = dynamic_cast<pdf::pdf_memory_device*>(&source);
        if (memory == nullptr || &memory->table() != table_.get()) return fail(EINVAL);
        if (!in_page_) return fail(EINVAL);
        // Source rectangle in the memory device's pixels (the bitmap's pixels).
        const double px = memory->to_device_x(sx), py = memory->to_device_y(sy);
        const double pw = memory->to_device_x(sx + scx) - px,
                     ph = memory->to_device_y(sy + scy) - py;
        if (cx == 0 || cy == 0 || pw == 0 || ph == 0) return true;  // nothing to copy

        // The destination in device pixels, and the part of it on the sheet.
        const double dx0 = to_device_x(x), dx1 = to_device_x(x + cx);
        const double dy0 = to_device_y(y), dy1 = to_device_y(y + cy);
        const sheet_box box = on_sheet(dx0, dy0, dx1, dy1);
        if (box.empty()) return true;

        flush_underlines();
        text_.end_text();
        const pdf::stored_image* image = memory->bitmap();
        if (image == nullptr) {
            fill_white(box);
            return true;
        }
        // Device pixels per source pixel; where the whole image lands.
        const double mx = (dx1 - dx0) / pw, my = (dy1 - dy0) / ph;
        const double ix0 = dx0 - px * mx, ix1 = ix0 + image->width * mx;
        const double iy0 = dy0 - py * my, iy1 = iy0 + image->height * my;
        const bool whole = px == 0 && py == 0 && pw == image->width && ph == image->height &&
                           box.left == std::min(dx0, dx1) && box.right == std::max(dx0, dx1) &&
                           box.top == std::min(dy0, dy1) && box.bottom == std::max(dy0, dy1);
        content_ += "q\n";
        if (!whole) {
            put_rect(box);
            content_ += "W n\n";
        }
        // The image's unit square: its first row at the top (iy0), PDF's y upwards.
        put_number(content_, ix1 - ix0);
        content_ += " 0 0 ";
        put_number(content_, iy1 - iy0);
        content_ += ' ';
        put_number(content_, ix0);
        content_ += ' ';
        put_number(content_, sheet_twips_ - iy1);
        content_ += " cm/I";
        put_number(content_, image->index);
        content_ += " Do\nQ\n";
        // The saved state brings back the text state: nothing to reset.
        spill_if_large();
        return true;
    }

    std::shared_ptr<pdf::pdf_output> output_;
    bool owns_document_;
    double sheet_twips_;
    bool in_doc_ = false;
    bool in_page_ = false;
    gdi_object font_ = pdf::stock_font;
    bk_mode bk_mode_ = bk_mode::opaque;
    std::uint32_t align_ = 0;

    std::map<pdf::font_key, std::unique_ptr<pdf::font_entry>> fonts_;
    pdf::font_key cached_key_{};
    const pdf::font_entry* cached_ = nullptr;
    static constexpr std::size_t font_limit = 256;

    // The page being drawn.
    std::string content_;
    std::vector<pdf::run_char> chars_;  // the UTF-8 run being drawn
    std::vector<pdf::missing_box> boxes_;
    pdf::text_writer text_{content_};
    std::vector<std::array<double, 4>> underlines_;         // logical x0, y0, x1, y1
    std::vector<std::array<double, 4>> underline_mapping_;  // scale x, y and origin x, y
};

// "pdf:FILE": one document for every copy; the file is created when the first copy starts its
// job, and completed by close() or the destructor.
class pdf_file_target : public print_target {
  public:
    pdf_file_target(const std::string& file, const paper_size& paper, orientation_type orientation,
                    const settings& s)
        : output_(std::make_shared<pdf::pdf_output>(nullptr, file, paper, orientation,
                                                    drawing_code_page(s), s.pdf_threads)) {}

    std::unique_ptr<device> create_dc() override {
        return std::make_unique<pdf_device>(output_, false);
    }

    void close() override { output_->finish(); }

  private:
    std::shared_ptr<pdf::pdf_output> output_;
};

}  // namespace

std::unique_ptr<device> create_pdf_device(byte_sink& sink, const paper_size& paper,
                                          orientation_type orientation, const settings& s) {
    return std::make_unique<pdf_device>(
        std::make_shared<pdf::pdf_output>(&sink, std::string(), paper, orientation,
                                          drawing_code_page(s), s.pdf_threads),
        true);
}

std::unique_ptr<print_target> open_pdf_file_target(const std::string& file,
                                                   orientation_type orientation,
                                                   const settings& s) {
    return open_pdf_file_target(file, default_paper(s), orientation, s);
}

std::unique_ptr<print_target> open_pdf_file_target(const std::string& file, const paper_size& paper,
                                                   orientation_type orientation,
                                                   const settings& s) {
    return std::make_unique<pdf_file_target>(file, paper, orientation, s);
}

}  // namespace dolm

// Graphic printing to a spooler queue: each device context renders a PDF through the drawing
// device and streams it into a job of its own.
#include "dolm/platform/print_target.h"

#include <cmath>
#include <optional>

#include "dolm/platform/device.h"
#include "dolm/platform/paper.h"
#include "dolm/platform/spooler_cups.h"

namespace dolm {

namespace {

// Two sheets within a point of each other are the same size.
bool same_sheet(const paper_size& a, const paper_size& b) {
    return std::abs(a.width_pt - b.width_pt) < 1 && std::abs(a.height_pt - b.height_pt) < 1;
}

// The bytes of the rendered document go straight into the open job.
class job_sink final : public byte_sink {
  public:
    explicit job_sink(spooler_printer& printer) : printer_(printer) {}
    void write(const unsigned char* data, std::size_t size) override { printer_.write(data, size); }

  private:
    spooler_printer& printer_;
};

// The PDF device, with the spooler job tied to its document: the job starts at start_doc and is
// completed at end_doc. Destroyed with the document still open, it cancels the job (through
// the printer's destructor) rather than leave half a document queued.
class job_device final : public device {
  public:
    // `sheet`: the sheet the job asks for, when the queue's own is another.
    job_device(std::unique_ptr<spooler_printer> printer, const paper_size& paper,
               const std::optional<paper_size>& sheet, orientation_type orientation,
               const settings& s)
        : printer_(std::move(printer)),
          sink_(*printer_),
          orientation_(orientation),
          sheet_(sheet),
          inner_(create_pdf_device(sink_, paper, orientation, s)) {}

    ~job_device() override {
        // The PDF device may still write while it goes; the printer must outlive it.
        inner_.reset();
    }

    std::uint32_t last_error() const override { return inner_->last_error(); }
    std::string last_error_text() const override { return inner_->last_error_text(); }
    std::int32_t caps(device_cap which) const override { return inner_->caps(which); }

    int start_doc(const std::string& name) override {
        printer_->start_job(name, job_format::pdf, orientation_, sheet_);
        return inner_->start_doc(name);
    }
    int end_doc() override {
        const int result = inner_->end_doc();
        if (result > 0) printer_->end_job();
        return result;
    }
    int start_page() override { return inner_->start_page(); }
    int end_page() override { return inner_->end_page(); }

    void set_map_mode(map_mode mode) override { inner_->set_map_mode(mode); }
    void set_window_ext(std::int32_t cx, std::int32_t cy) override {
        inner_->set_window_ext(cx, cy);
    }
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override {
        inner_->set_viewport_ext(cx, cy);
    }
    void set_window_org(std::int32_t x, std::int32_t y) override { inner_->set_window_org(x, y); }

    gdi_object create_font(const font_desc& desc) override { return inner_->create_font(desc); }
    gdi_object load_bitmap(const std::string& file) override { return inner_->load_bitmap(file); }
    gdi_object select_object(gdi_object object) override { return inner_->select_object(object); }
    bool delete_object(gdi_object object) override { return inner_->delete_object(object); }

    // The PDF device's code page: the page printer splits runs into text and cell-filling
    // characters by it.
    const code_page& text_page() const override { return inner_->text_page(); }
    char32_t take_missing_glyph() override { return inner_->take_missing_glyph(); }
    void set_bk_mode(bk_mode mode) override { inner_->set_bk_mode(mode); }
    void set_text_align(std::uint32_t align) override { inner_->set_text_align(align); }
    void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) override {
        inner_->text_out(x, y, text, size);
    }
    text_size text_extent(const char* text, std::size_t size) override {
        return inner_->text_extent(text, size);
    }

    // Memory devices belong to the PDF device; bit_blt and stretch_blt hand them back to it.
    std::unique_ptr<device> create_compatible_dc() override {
        return inner_->create_compatible_dc();
    }
    bool bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, device& source,
                 std::int32_t sx, std::int32_t sy) override {
        return inner_->bit_blt(x, y, cx, cy, source, sx, sy);
    }
    bool stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                     device& source, std::int32_t sx, std::int32_t sy, std::int32_t scx,
                     std::int32_t scy) override {
        return inner_->stretch_blt(x, y, cx, cy, source, sx, sy, scx, scy);
    }

  private:
    std::unique_ptr<spooler_printer> printer_;
    job_sink sink_;
    orientation_type orientation_;
    std::optional<paper_size> sheet_;
    std::unique_ptr<device> inner_;
};

class spooler_target final : public print_target {
  public:
    spooler_target(spooler& jobs, std::string printer, orientation_type orientation,
                   const settings& s)
        : jobs_(jobs), settings_(s), printer_(std::move(printer)), orientation_(orientation) {
        // Look the printer and its paper up now, so a wrong name or paper fails before any
        // input is read.
        const std::unique_ptr<spooler_printer> queue = jobs_.open(printer_);
        const std::optional<paper_size> own = queue->default_paper();
        paper_ = choose_paper(own, settings_);
        // The drawing's sheet goes with each job unless the queue takes that sheet anyway.
        if (!own || !same_sheet(*own, paper_)) sheet_ = paper_;
        raw_queue_ = queue->raw_queue();
    }

    std::unique_ptr<device> create_dc() override {
        return std::make_unique<job_device>(jobs_.open(printer_), paper_, sheet_, orientation_,
                                            settings_);
    }

    bool raw_queue() const override { return raw_queue_; }

  private:
    spooler& jobs_;
    const settings& settings_;
    std::string printer_;
    orientation_type orientation_;
    paper_size paper_;
    std::optional<paper_size> sheet_;
    bool raw_queue_ = false;
};

}  // namespace

std::unique_ptr<print_target> open_spooler_target(spooler& jobs, const std::string& printer,
                                                  orientation_type orientation, const settings& s) {
    return std::make_unique<spooler_target>(jobs, printer, orientation, s);
}

}  // namespace dolm

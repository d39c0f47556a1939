// The drawing device on a PDF writer of our own: text in Liberation Mono, images stored once.
// Bytes are characters of the code page DOLM_CODEPAGE names; box-drawing pieces, blocks and
// shades are drawn from DejaVu Sans Mono when the page printer asks for the graphics face.
//
// Device pixels are twips: the device reports 1440 pixels per inch and a printable area that is
// the whole sheet. Every page's content stream starts by scaling twips to points, so positions
// are written as the integers they usually are. Text is written in call order (the reading
// order of the document) as Tj runs, at the em the font asks for and with
// horizontal scaling (Tz) that makes one character advance exactly the requested width;
// strings hold the document's own bytes, which each font's encoding maps to glyph numbers.
// Underlines and the opaque text box are filled rectangles. Each page is compressed and
// written when it ends; fonts, the shared resources, the page tree and the cross references
// follow at the end of the document.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/device.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/pdf/compress_pool.h"
#include "dolm/platform/pdf/pdf_file.h"
#include "dolm/platform/pdf/pdf_fonts.h"
#include "dolm/platform/print_target.h"

namespace dolm {

namespace {

using pdf::put_number;

constexpr int pixels_per_inch = 1440;
constexpr double points_per_pixel = 72.0 / pixels_per_inch;
// Largest em, in logical units for measuring and in points for drawing (over 5 metres).
constexpr double max_em = 16000;
// libdeflate's fastest level: on a 27 MiB report it takes about 30 % less time than level 6
// for files about 17 % larger, still a fifth smaller than the Cairo device's were.
constexpr int compression_level = 1;

constexpr gdi_object stock_font = 1;
constexpr gdi_object stock_bitmap = 2;
constexpr gdi_object first_object = 16;

// Writes into a file opened by the output; a short write raises windows_error "WriteFile".
class file_sink final : public byte_sink {
  public:
    explicit file_sink(std::FILE* file) : file_(file) {}
    void write(const unsigned char* data, std::size_t size) override {
        if (std::fwrite(data, 1, size, file_) != size)
            throw windows_error("WriteFile", static_cast<std::uint32_t>(errno));
    }

  private:
    std::FILE* file_;
};

// An image stored in the document: its XObject and size in pixels.
struct stored_image {
    int index = 0;  // resource name /I<index>
    std::int32_t width = 0, height = 0;
};

// std::lround for values an int32_t holds, without the library call: the text of every run
// is measured.
std::int32_t round_half_away(double value) {
    auto whole = static_cast<std::int64_t>(value);  // toward zero; value - whole is exact
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5) ++whole;
    if (rest <= -0.5) --whole;
    return static_cast<std::int32_t>(whole);
}

// A number as put_number writes it (thousandths, half away from zero), as a reader takes it.
double as_written(double value) {
    return std::round(value * 1000) / 1000;
}

// One font at one size, in logical units: the em, and per byte its advance.
struct font_entry {
    int style = 0;
    double em_x = 0, em_y = 0;
    double ascent = 0, descent = 0;
    std::array<double, 256> advance{};
    // The advance of every byte when all 256 have the same one (a monospace face without
    // fallbacks of another width); 0 otherwise.
    double uniform = 0;
};

struct font_key {
    std::int32_t height, width;
    bool bold, italic, graphics;
    auto operator<=>(const font_key&) const = default;
};

// One PDF document, shared by the devices of its copies (pdf: file) or owned by one device
// (a spooler job). It opens the file at the first start_doc and writes each page as it ends.
class pdf_output {
  public:
    pdf_output(byte_sink* sink, std::string file, const paper_size& paper,
               orientation_type orientation, const code_page& page)
        : sink_(sink), file_name_(std::move(file)), page_(page) {
        width_pt_ = paper.width_pt;
        height_pt_ = paper.height_pt;
        if (orientation == orientation_landscape) std::swap(width_pt_, height_pt_);
    }
    ~pdf_output() {
        try {
            finish();
        } catch (...) {
            // A destructor cannot report; finish() is the call that does.
        }
    }
    pdf_output(const pdf_output&) = delete;
    pdf_output& operator=(const pdf_output&) = delete;

    std::int32_t width_px() const {
        return static_cast<std::int32_t>(std::lround(width_pt_ / points_per_pixel));
    }
    std::int32_t height_px() const {
        return static_cast<std::int32_t>(std::lround(height_pt_ / points_per_pixel));
    }
    // The sheet's height in twips: PDF measures y upwards from the bottom edge.
    double height_twips() const { return height_pt_ / points_per_pixel; }

    // Starts the document on its first call: the fonts, the file, the header.
    bool open(const std::string& title, std::uint32_t& code, std::string& why) {
        if (file_) return true;
        fonts_ = pdf::font_set::liberation_mono(page_);
        if (fonts_ == nullptr) {
            code = ENOENT;
            why = "font Liberation Mono non trovato";
            return false;
        }
        if (sink_ == nullptr) {
            // Standard output is written through a stream of its own on a copy of descriptor
            // 1, so finishing the document flushes and closes only that copy.
            if (is_standard_output_file(file_name_)) {
                const int fd = dup(STDOUT_FILENO);
                stdio_ = fd < 0 ? nullptr : fdopen(fd, "wb");
                if (stdio_ == nullptr && fd >= 0) close(fd);
            } else {
                stdio_ = std::fopen(file_name_.c_str(), "wb");
            }
            if (stdio_ == nullptr) {
                code = static_cast<std::uint32_t>(errno);
                return false;
            }
            std::setvbuf(stdio_, nullptr, _IOFBF, 1 << 18);
            own_sink_ = std::make_unique<file_sink>(stdio_);
            sink_ = own_sink_.get();
        }
        title_ = title;
        usage_ = std::make_unique<pdf::font_usage>(*fonts_);
        compress_ = std::make_unique<pdf::deflater>(compression_level);
        if (const unsigned threads = pdf::compression_threads(); threads > 0)
            pool_ = std::make_unique<pdf::compress_pool>(threads, compression_level);
        file_ = std::make_unique<pdf::pdf_file>(*sink_);
        file_->header();
        catalog_ = file_->reserve();
        pages_ = file_->reserve();
        resources_ = file_->reserve();
        info_ = file_->reserve();
        return true;
    }

    const pdf::font_set& fonts() const { return *fonts_; }
    const code_page& page() const { return page_; }

    // The bytes of `style` drawn so far: set by the drawing, read for the font subsets when
    // the document ends.
    std::array<bool, 256>& used(int style) { return marked_[style]; }

    // Compresses and writes one sheet's content and its page object. With compression
    // threads the page waits in a short queue and is written in turn; `content` is taken and
    // handed back empty.
    void add_page(std::string& content) {
        const int stream = file_->reserve();
        const int page = file_->reserve();
        kids_.push_back(page);
        if (!pool_) {
            write_page(stream, page, compress_->compress(content));
            return;
        }
        pending_.push_back({stream, page, pool_->submit(std::move(content))});
        content = std::move(spare_);
        content.clear();
        // Written in order: whatever is done at the front, and the oldest when too many wait.
        while (!pending_.empty() &&
               (pending_.size() > queue_limit || pool_->done(*pending_.front().job)))
            write_oldest();
    }

    // The image of the BMP file `path`, stored in the document at its first use. Files are
    // told apart by path, device, inode, size and modification time.
    bool image(const std::string& path, stored_image& result, std::uint32_t& code,
               std::string& error) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            code = static_cast<std::uint32_t>(errno);
            error.clear();
            return false;
        }
        for (const image_entry& e : images_) {
            if (e.path == path && e.dev == st.st_dev && e.ino == st.st_ino &&
                e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
                e.mtime.tv_nsec == st.st_mtim.tv_nsec) {
                result = e.image;
                return true;
            }
        }
        rgb_image decoded;
        if (!load_bmp_file(path, decoded, code, error)) return false;
        if (!file_) {
            code = EINVAL;
            error.clear();
            return false;
        }
        drain();  // the pages before it come first in the file, as with one thread
        std::string rgb;
        rgb.resize(decoded.pixels.size() * 3);
        char* out = rgb.data();
        for (std::uint32_t p : decoded.pixels) {
            *out++ = static_cast<char>(p >> 16);
            *out++ = static_cast<char>(p >> 8);
            *out++ = static_cast<char>(p);
        }
        decoded.pixels = {};
        const int number = file_->reserve();
        std::string dictionary = "/Type/XObject/Subtype/Image/Width ";
        put_number(dictionary, decoded.width);
        dictionary += "/Height ";
        put_number(dictionary, decoded.height);
        dictionary += "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/FlateDecode";
        file_->stream_object(number, dictionary, compress_->compress(rgb));
        image_numbers_.push_back(number);
        result = {static_cast<int>(image_numbers_.size() - 1), decoded.width, decoded.height};
        images_.push_back({path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, result});
        return true;
    }

    // Writes the end of the document (fonts, resources, page tree, cross references) and
    // closes the file. Raises the output's failure.
    void finish() {
        if (file_ && !finished_) {
            finished_ = true;
            drain();
            pool_.reset();
            for (int style = 0; style < pdf::font_set::style_count; ++style)
                for (int b = 0; b < 256; ++b)
                    if (marked_[style][b])
                        usage_->mark(fonts_->bytes(style)[b], static_cast<unsigned char>(b));
            const std::vector<int> fonts = usage_->write(*file_, *compress_);
            std::string& r = file_->begin_object(resources_);
            r += "<</ProcSet[/PDF/Text/ImageC]/Font<<";
            for (std::size_t i = 0; i < fonts.size(); ++i) {
                if (fonts[i] == 0) continue;
                r += "/F";
                put_number(r, static_cast<double>(i));
                r += ' ';
                put_number(r, fonts[i]);
                r += " 0 R";
            }
            r += ">>/XObject<<";
            for (std::size_t i = 0; i < image_numbers_.size(); ++i) {
                r += "/I";
                put_number(r, static_cast<double>(i));
                r += ' ';
                put_number(r, image_numbers_[i]);
                r += " 0 R";
            }
            r += ">>>>";
            file_->end_object();

            std::string& p = file_->begin_object(pages_);
            p += "<</Type/Pages/MediaBox [ 0 0 ";
            put_number(p, width_pt_);
            p += ' ';
            put_number(p, height_pt_);
            p += " ]/Count ";
            put_number(p, static_cast<double>(kids_.size()));
            p += "/Kids[";
            for (int kid : kids_) {
                put_number(p, kid);
                p += " 0 R ";
                file_->flush_if_full();
            }
            p += "]>>";
            file_->end_object();

            std::string& c = file_->begin_object(catalog_);
            c += "<</Type/Catalog/Pages ";
            put_number(c, pages_);
            c += " 0 R>>";
            file_->end_object();
            std::string& i = file_->begin_object(info_);
            i += "<</Title";
            pdf::put_string(i, title_);
            i += "/Creator(dolm)/Producer(dolm)>>";
            file_->end_object();
            file_->finish(catalog_, info_);
        }
        if (stdio_ != nullptr) {
            const bool failed = std::fflush(stdio_) != 0 || std::ferror(stdio_) != 0;
            const int saved = errno;
            const bool closed = std::fclose(stdio_) == 0;
            stdio_ = nullptr;
            check();
            if (failed || !closed)
                throw windows_error("WriteFile", static_cast<std::uint32_t>(saved));
        }
        check();
    }

    // Raises the output's failure, if any.
    void check() const {
        if (file_) file_->check();
    }

  private:
    void write_page(int stream, int page, std::string_view packed) {
        file_->stream_object(stream, "/Filter/FlateDecode", packed);
        std::string& out = file_->begin_object(page);
        out += "<</Type/Page/Parent ";
        put_number(out, pages_);
        out += " 0 R/Resources ";
        put_number(out, resources_);
        out += " 0 R/Contents ";
        put_number(out, stream);
        out += " 0 R>>";
        file_->end_object();
        file_->flush();  // a spooler job receives each sheet as it ends
    }

    void write_oldest() {
        pending_page& p = pending_.front();
        pool_->finish(*p.job, *compress_);
        write_page(p.stream, p.page, p.job->output);
        spare_ = std::move(p.job->input);  // its buffer serves a later page
        pending_.pop_front();
    }

    void drain() {
        while (!pending_.empty()) write_oldest();
    }

    struct pending_page {
        int stream, page;
        std::shared_ptr<pdf::compress_pool::job> job;
    };

    struct image_entry {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        stored_image image;
    };

    byte_sink* sink_;
    std::string file_name_;
    const code_page& page_;
    std::FILE* stdio_ = nullptr;
    std::unique_ptr<file_sink> own_sink_;
    double width_pt_ = 0, height_pt_ = 0;
    std::string title_;
    const pdf::font_set* fonts_ = nullptr;
    std::unique_ptr<pdf::font_usage> usage_;
    std::unique_ptr<pdf::deflater> compress_;
    std::unique_ptr<pdf::pdf_file> file_;
    std::unique_ptr<pdf::compress_pool> pool_;
    std::deque<pending_page> pending_;
    std::string spare_;
    static constexpr std::size_t queue_limit = 8;  // pages waiting for their compression
    bool finished_ = false;
    int catalog_ = 0, pages_ = 0, resources_ = 0, info_ = 0;
    std::vector<int> kids_;
    std::vector<image_entry> images_;
    std::vector<int> image_numbers_;
    std::array<std::array<bool, 256>, pdf::font_set::style_count> marked_{};
};

// Fonts and bitmaps made by a device, shared with its memory devices. Few live at a time (the
// page printer makes and deletes a font for every run), so a flat list is searched.
struct object_table {
    struct object {
        gdi_object id = 0;
        bool is_font = true;
        font_desc font;
        stored_image image;
        int selected = 0;  // devices it is selected into
    };
    std::vector<object> objects;
    gdi_object next = first_object;

    gdi_object add(object o) {
        o.id = next++;
        objects.push_back(o);
        return o.id;
    }
    object* find(gdi_object id) {
        // Newest first: the font of the run being drawn was made last.
        for (auto o = objects.rbegin(); o != objects.rend(); ++o)
            if (o->id == id) return &*o;
        return nullptr;
    }
    void erase(object* o) {
        if (o != &objects.back()) *o = objects.back();
        objects.pop_back();
    }
};

// Mapping, objects and errors common to the printer device and its memory devices.
class pdf_dc_base : public device {
  public:
    pdf_dc_base(std::shared_ptr<object_table> table, std::int32_t width, std::int32_t height)
        : table_(std::move(table)), width_(width), height_(height) {}

    std::uint32_t last_error() const override { return error_; }
    std::string last_error_text() const override { return error_text_; }

    std::int32_t caps(device_cap which) const override {
        switch (which) {
            case device_cap::horzres:
                return width_;
            case device_cap::vertres:
                return height_;
            case device_cap::logpixelsx:
            case device_cap::logpixelsy:
                return pixels_per_inch;
        }
        return 0;
    }

    void set_map_mode(map_mode mode) override { mode_ = mode; }
    void set_window_ext(std::int32_t cx, std::int32_t cy) override {
        if (cx == 0 || cy == 0) return;
        window_cx_ = cx, window_cy_ = cy;
    }
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override {
        if (cx == 0 || cy == 0) return;
        viewport_cx_ = cx, viewport_cy_ = cy;
    }
    void set_window_org(std::int32_t x, std::int32_t y) override { org_x_ = x, org_y_ = y; }

    gdi_object create_font(const font_desc& desc) override {
        return table_->add({0, true, desc, {}, 0});
    }

    bool delete_object(gdi_object id) override {
        if (id == stock_font || id == stock_bitmap) return true;
        object_table::object* o = table_->find(id);
        if (o == nullptr || o->selected > 0) return fail(EINVAL);
        table_->erase(o);
        return true;
    }

    // Device pixels per logical unit and the device pixel of logical 0, per axis.
    double scale_x() const {
        return mode_ == map_mode::anisotropic ? double(viewport_cx_) / window_cx_ : 1;
    }
    double scale_y() const {
        return mode_ == map_mode::anisotropic ? double(viewport_cy_) / window_cy_ : 1;
    }
    double to_device_x(double lx) const { return (lx - org_x_) * scale_x(); }
    double to_device_y(double ly) const { return (ly - org_y_) * scale_y(); }

    object_table& table() { return *table_; }

  protected:
    void reset_mapping() {
        mode_ = map_mode::text;
        window_cx_ = window_cy_ = viewport_cx_ = viewport_cy_ = 1;
        org_x_ = org_y_ = 0;
    }
    bool fail(std::uint32_t code, std::string text = {}) {
        error_ = code;
        error_text_ = std::move(text);
        return false;
    }

    std::shared_ptr<object_table> table_;
    std::int32_t width_, height_;
    map_mode mode_ = map_mode::text;
    std::int32_t window_cx_ = 1, window_cy_ = 1, viewport_cx_ = 1, viewport_cy_ = 1;
    std::int32_t org_x_ = 0, org_y_ = 0;
    std::uint32_t error_ = 0;
    std::string error_text_;
};

// A memory device: only a source for blits. It holds the selected bitmap and its own mapping;
// jobs, text and blits onto it are refused or draw nothing.
class pdf_memory_device : public pdf_dc_base {
  public:
    using pdf_dc_base::pdf_dc_base;
    ~pdf_memory_device() override {
        if (object_table::object* o = table_->find(bitmap_)) --o->selected;
    }

    int start_doc(const std::string&) override { return fail(EINVAL), 0; }
    int end_doc() override { return fail(EINVAL), 0; }
    int start_page() override { return fail(EINVAL), 0; }
    int end_page() override { return fail(EINVAL), 0; }
    gdi_object load_bitmap(const std::string&) override { return fail(EINVAL), 0; }

    gdi_object select_object(gdi_object id) override {
        if (id == stock_font) return stock_font;
        object_table::object* o = id == stock_bitmap ? nullptr : table_->find(id);
        if (id != stock_bitmap && o == nullptr) return fail(EINVAL), 0;
        if (o != nullptr && o->is_font) return stock_font;  // fonts are accepted and unused
        if (o != nullptr && o->selected > 0 && id != bitmap_) return fail(EBUSY), 0;
        const gdi_object previous = bitmap_;
        if (object_table::object* p = table_->find(previous)) --p->selected;
        if (o != nullptr) ++o->selected;
        bitmap_ = id;
        return previous;
    }

    void set_bk_mode(bk_mode) override {}
    void set_text_align(std::uint32_t) override {}
    void text_out(std::int32_t, std::int32_t, const char*, std::size_t) override {}
    text_size text_extent(const char*, std::size_t) override { return {}; }
    std::unique_ptr<device> create_compatible_dc() override {
        return std::make_unique<pdf_memory_device>(table_, width_, height_);
    }
    bool bit_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                 std::int32_t) override {
        return fail(EINVAL);
    }
    bool stretch_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                     std::int32_t, std::int32_t, std::int32_t) override {
        return fail(EINVAL);
    }

    // The selected image, null for the stock bitmap (a single white pixel).
    const stored_image* bitmap() {
        object_table::object* o = table_->find(bitmap_);
        return o != nullptr ? &o->image : nullptr;
    }

  private:
    gdi_object bitmap_ = stock_bitmap;
};

// The printer device: draws into a pdf_output, which it may share with the devices of other
// copies (the pdf: file target) or own (one PDF streamed into a sink).
class pdf_device : public pdf_dc_base {
  public:
    pdf_device(std::shared_ptr<pdf_output> output, bool owns_document)
        : pdf_dc_base(std::make_shared<object_table>(), output->width_px(), output->height_px()),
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
        in_text_ = false;
        text_face_ = -1;
        text_size_ = text_scale_ = -1;
        return 1;
    }

    int end_page() override {
        if (!in_page_) return fail(EINVAL), 0;
        flush_underlines();
        end_text();
        in_page_ = false;
        output_->add_page(content_);
        output_->check();
        return 1;
    }

    gdi_object load_bitmap(const std::string& file) override {
        std::uint32_t code = 0;
        std::string why;
        stored_image image;
        if (!output_->image(file, image, code, why)) return fail(code, why), 0;
        return table_->add({0, false, {}, image, 0});
    }

    gdi_object select_object(gdi_object id) override {
        if (id == stock_bitmap) return fail(EINVAL), 0;
        object_table::object* o = id == stock_font ? nullptr : table_->find(id);
        if (id != stock_font && (o == nullptr || !o->is_font)) return fail(EINVAL), 0;
        const gdi_object previous = font_;
        if (object_table::object* p = table_->find(previous)) --p->selected;
        if (o != nullptr) ++o->selected;
        font_ = id;
        return previous;
    }

    void set_bk_mode(bk_mode mode) override { bk_mode_ = mode; }
    void set_text_align(std::uint32_t align) override { align_ = align; }

    void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) override {
        if (!in_page_ || size == 0) return;
        const font_entry& f = current_font();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        const double extent = measure(f, bytes, size);

        double left = x;
        if ((align_ & text_align::center) == text_align::center)
            left -= extent / 2;
        else if (align_ & text_align::right)
            left -= extent;
        double baseline = y;
        if ((align_ & text_align::baseline) == text_align::baseline)
            baseline = y;
        else if (align_ & text_align::bottom)
            baseline = y - f.descent;
        else
            baseline = y + f.ascent;

        const double sx = scale_x(), sy = scale_y();
        const double em_y = f.em_y * std::abs(sy), em_x = f.em_x * std::abs(sx);
        // A mapping that blows the font up beyond any sheet draws nothing (see max_em).
        if (em_y * points_per_pixel > max_em || em_x * points_per_pixel > max_em) return;
        // Skip what lies off the sheet, with one em of slack.
        const double px = to_device_x(left), py = to_device_y(baseline);
        if (py < -em_y || py > height_ + em_y) return;
        const double run = extent * sx;
        if (std::max(px, px + run) < -em_y || std::min(px, px + run) > width_ + em_y) return;

        if (bk_mode_ == bk_mode::opaque) {
            flush_underlines();
            fill_logical(left, baseline - f.ascent, left + extent, baseline + f.descent, true);
        }

        // The bytes on the sheet: a run that reaches beyond it is cut to what can be seen.
        std::size_t first = 0, last = size;
        if (sx > 0 && (px < -em_y || px + run > width_ + em_y)) {
            double pen = px;
            while (first < size && pen + f.advance[bytes[first]] * sx < -em_y)
                pen += f.advance[bytes[first++]] * sx;
            double end = pen;
            last = first;
            while (last < size && end <= width_ + em_y) end += f.advance[bytes[last++]] * sx;
            left += (pen - px) / sx;
        }

        const pdf::font_set& fonts = output_->fonts();
        const auto& glyphs = fonts.bytes(f.style);
        const pdf::face& primary = fonts.primary(f.style);
        double pen = left;
        std::size_t i = first;
        while (i < last) {
            const int face = glyphs[bytes[i]].face;
            const pdf::face& shown = *fonts.faces()[static_cast<std::size_t>(face)];
            begin_text();
            // One blank of the shown face, as the file gives its width, advances one blank of
            // the style's first face at this size.
            const double scale = 100 * em_x * primary.blank_advance / (em_y * shown.written_blank);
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
            const double tx = to_device_x(pen), ty = sheet_twips_ - to_device_y(baseline);
            // A run that starts where a reader's pen stands after the last one needs no move
            // (a line's runs mostly follow each other). It then starts at the pen, which the
            // next run is compared with: the slack cannot add up along the line.
            const bool move = !pen_known_ || ty != line_y_ || std::abs(tx - pen_x_) > pen_slack;
            const double start = move ? tx : pen_x_;
            if (move) {
                put_number(content_, tx - line_x_);
                content_ += ' ';
                put_number(content_, ty - line_y_);
                content_ += " Td";
                line_x_ = tx;
                line_y_ = ty;
            }
            content_ += '(';
            // Each byte as a string byte (the fonts map bytes to glyphs), escaped.
            const auto& codes = fonts.codes(f.style);
            const std::size_t at = content_.size();
            content_.resize(at + 4 * (last - i));
            char* out = content_.data() + at;
            std::array<bool, 256>& used = output_->used(f.style);
            const std::size_t from = i;
            std::size_t end = last;
            if (!fonts.single_face(f.style))
                for (end = i; end < last && glyphs[bytes[end]].face == face;) ++end;
            for (; i < end; ++i) {
                const unsigned char b = bytes[i];
                used[b] = true;
                std::memcpy(out, codes[b].data(), 4);
                out += codes[b][4];
            }
            pen += measure(f, bytes + from, i - from);
            content_.resize(static_cast<std::size_t>(out - content_.data()));
            content_ += ")Tj\n";
            // Where the reader's pen stands now: the blanks of the shown face at the size and
            // scale as written.
            pen_known_ = fonts.blank_widths(f.style);
            pen_x_ = start + static_cast<double>(i - from) * shown.written_blank * written_size_ *
                                 written_scale_ / 100;
        }

        if (font_desc_().underline) {
            const double from = left, to = pen;
            underlines_.push_back({from, baseline + f.em_y * 0.12, to, baseline + f.em_y * 0.17});
            underline_mapping_.push_back({sx, sy, double(org_x_), double(org_y_)});
        }
    }

    text_size text_extent(const char* text, std::size_t size) override {
        const font_entry& f = current_font();
        const double extent = measure(f, reinterpret_cast<const unsigned char*>(text), size);
        return {round_half_away(std::min(extent, 2147483647.0)),
                round_half_away(f.ascent + f.descent)};
    }

    std::unique_ptr<device> create_compatible_dc() override {
        return std::make_unique<pdf_memory_device>(table_, width_, height_);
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
    const font_desc& font_desc_() const {
        static const font_desc stock{};
        const object_table::object* o = table_->find(font_);
        return o == nullptr ? stock : o->font;
    }

    const font_entry& current_font() {
        const font_desc& desc = font_desc_();
        const font_key key{desc.height, desc.width, desc.weight >= 600,
                           desc.italic && !desc.graphics, desc.graphics};
        if (cached_ != nullptr && key == cached_key_) return *cached_;
        auto found = fonts_.find(key);
        if (found == fonts_.end()) {
            if (fonts_.size() >= font_limit) fonts_.clear();
            found = fonts_.emplace(key, make_font(key)).first;
        }
        cached_key_ = key;
        cached_ = found->second.get();
        return *cached_;
    }

    std::unique_ptr<font_entry> make_font(const font_key& key) {
        auto e = std::make_unique<font_entry>();
        e->style = key.graphics ? pdf::font_set::graphics_style + (key.bold ? 1 : 0)
                                : (key.bold ? 1 : 0) | (key.italic ? 2 : 0);
        const pdf::font_set& fonts = output_->fonts();
        const pdf::face& primary = fonts.primary(e->style);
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
        if (std::all_of(e->advance.begin(), e->advance.end(),
                        [&](double a) { return a == e->advance[0]; }))
            e->uniform = e->advance[0];
        return e;
    }

    static double measure(const font_entry& f, const unsigned char* bytes, std::size_t size) {
        if (f.uniform != 0) return f.uniform * static_cast<double>(size);
        double extent = 0;
        for (std::size_t i = 0; i < size; ++i) extent += f.advance[bytes[i]];
        return extent;
    }

    void begin_text() {
        if (in_text_) return;
        content_ += "BT\n";
        in_text_ = true;
        line_x_ = line_y_ = 0;
        pen_known_ = false;
    }
    void end_text() {
        if (!in_text_) return;
        content_ += "ET\n";
        in_text_ = false;
    }

    // Appends a rectangle in device pixels, PDF's way up.
    void put_rect(double x0, double y0, double x1, double y1) {
        const double left = std::min(x0, x1), right = std::max(x0, x1);
        const double top = std::min(y0, y1), bottom = std::max(y0, y1);
        put_number(content_, left);
        content_ += ' ';
        put_number(content_, sheet_twips_ - bottom);
        content_ += ' ';
        put_number(content_, right - left);
        content_ += ' ';
        put_number(content_, bottom - top);
        content_ += " re\n";
    }

    // Fills a rectangle given in logical units, cut to the sheet; white or black.
    void fill_logical(double x0, double y0, double x1, double y1, bool white) {
        double a = std::clamp(to_device_x(x0), 0.0, double(width_)),
               b = std::clamp(to_device_x(x1), 0.0, double(width_));
        double c = std::clamp(to_device_y(y0), 0.0, double(height_)),
               d = std::clamp(to_device_y(y1), 0.0, double(height_));
        if (a == b || c == d) return;
        end_text();
        if (white) content_ += "1 g\n";
        put_rect(a, c, b, d);
        content_ += white ? "f\n0 g\n" : "f\n";
    }

    // Underlines wait until something may cover them, then are filled together.
    void flush_underlines() {
        if (underlines_.empty()) return;
        end_text();
        bool any = false;
        for (std::size_t k = 0; k < underlines_.size(); ++k) {
            const auto& r = underlines_[k];
            const auto& m = underline_mapping_[k];
            const double a = std::clamp((r[0] - m[2]) * m[0], 0.0, double(width_)),
                         b = std::clamp((r[2] - m[2]) * m[0], 0.0, double(width_));
            const double c = std::clamp((r[1] - m[3]) * m[1], 0.0, double(height_)),
                         d = std::clamp((r[3] - m[3]) * m[1], 0.0, double(height_));
            if (a == b || c == d) continue;
            put_rect(a, c, b, d);
            any = true;
        }
        if (any) content_ += "f\n";
        underlines_.clear();
        underline_mapping_.clear();
    }

    bool blit(double x, double y, double cx, double cy, device& source, double sx, double sy,
              double scx, double scy) {
        auto* memory = dynamic_cast<pdf_memory_device*>(&source);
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
        const double left = std::max(std::min(dx0, dx1), 0.0),
                     right = std::min(std::max(dx0, dx1), double(width_));
        const double top = std::max(std::min(dy0, dy1), 0.0),
                     bottom = std::min(std::max(dy0, dy1), double(height_));
        if (left >= right || top >= bottom) return true;

        flush_underlines();
        end_text();
        const stored_image* image = memory->bitmap();
        if (image == nullptr) {
            content_ += "1 g\n";
            put_rect(left, top, right, bottom);
            content_ += "f\n0 g\n";
            return true;
        }
        // Device pixels per source pixel; where the whole image lands.
        const double mx = (dx1 - dx0) / pw, my = (dy1 - dy0) / ph;
        const double ix0 = dx0 - px * mx, ix1 = ix0 + image->width * mx;
        const double iy0 = dy0 - py * my, iy1 = iy0 + image->height * my;
        const bool whole = px == 0 && py == 0 && pw == image->width && ph == image->height &&
                           left == std::min(dx0, dx1) && right == std::max(dx0, dx1) &&
                           top == std::min(dy0, dy1) && bottom == std::max(dy0, dy1);
        content_ += "q\n";
        if (!whole) {
            put_rect(left, top, right, bottom);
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
        return true;
    }

    std::shared_ptr<pdf_output> output_;
    bool owns_document_;
    double sheet_twips_;
    bool in_doc_ = false;
    bool in_page_ = false;
    gdi_object font_ = stock_font;
    bk_mode bk_mode_ = bk_mode::opaque;
    std::uint32_t align_ = 0;

    std::map<font_key, std::unique_ptr<font_entry>> fonts_;
    font_key cached_key_{};
    const font_entry* cached_ = nullptr;
    static constexpr std::size_t font_limit = 256;

    // The page being drawn.
    std::string content_;
    bool in_text_ = false;
    int text_face_ = -1;
    double text_size_ = -1, text_scale_ = -1;
    double written_size_ = 0, written_scale_ = 0;  // as the reader takes them
    double line_x_ = 0, line_y_ = 0;               // start of the text line, PDF coordinates
    bool pen_known_ = false;                       // pen_x_ holds the reader's pen
    double pen_x_ = 0;                             // after the last Tj, PDF coordinates
    // How far a run may start from the reader's pen and still follow on without a move:
    // 1/20 of a twip, far below what a printer or a screen shows.
    static constexpr double pen_slack = 0.05;
    std::vector<std::array<double, 4>> underlines_;         // logical x0, y0, x1, y1
    std::vector<std::array<double, 4>> underline_mapping_;  // scale x, y and origin x, y
};

// "pdf:FILE": one document for every copy; the file is created when the first copy starts its
// job, and completed by close() or the destructor.
class pdf_file_target : public print_target {
  public:
    pdf_file_target(const std::string& file, orientation_type orientation)
        : output_(std::make_shared<pdf_output>(nullptr, file, default_paper(), orientation,
                                               dolm_code_page())) {}

    std::unique_ptr<device> create_dc() override {
        return std::make_unique<pdf_device>(output_, false);
    }

    void close() override { output_->finish(); }

  private:
    std::shared_ptr<pdf_output> output_;
};

}  // namespace

std::unique_ptr<device> create_pdf_device(byte_sink& sink, const paper_size& paper,
                                          orientation_type orientation) {
    return std::make_unique<pdf_device>(
        std::make_shared<pdf_output>(&sink, std::string(), paper, orientation, dolm_code_page()),
        true);
}

std::unique_ptr<print_target> open_pdf_file_target(const std::string& file,
                                                   orientation_type orientation) {
    return std::make_unique<pdf_file_target>(file, orientation);
}

}  // namespace dolm

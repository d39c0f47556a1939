// The drawing device on Cairo: a PDF document drawn in vector text and embedded images.
//
// Device pixels are twips: the device reports 1440 pixels per inch and a printable area that is
// the whole sheet, so one device pixel is 1/20 of a PDF point. Text is drawn in Liberation Mono
// (the metric twin of Courier New) with hinting off, its em scaled horizontally so that one
// character advances exactly the requested width, as a printer font of a given pitch does.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dolm/base/errors.h"
#include "dolm/platform/bmp_pixbuf.h"
#include "dolm/platform/device.h"
#include "dolm/platform/print_target.h"

namespace dolm {

namespace {

constexpr int pixels_per_inch = 1440;
constexpr double points_per_pixel = 72.0 / pixels_per_inch;
constexpr const char* face_name = "Liberation Mono";

// The four faces of Liberation Mono, loaded once for the process from the files of Debian's
// fonts-liberation (read straight with FreeType: fontconfig would parse its whole
// configuration for every process and keep allocations it never frees), or, where those files
// are missing, found by fontconfig. Cairo's faces are thread-safe and live as long as the
// process. Index: 1 bold, 2 italic.
cairo_font_face_t* shared_face(int index) {
    static std::once_flag loaded;
    static std::array<cairo_font_face_t*, 4> faces{};
    std::call_once(loaded, [] {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
        const char* styles[] = {"Regular", "Bold", "Italic", "BoldItalic"};
        const char* folders[] = {"/usr/share/fonts/truetype/liberation/",
                                 "/usr/share/fonts/truetype/liberation2/"};
        for (int i = 0; i < 4; ++i) {
            for (const char* folder : folders) {
                const std::string path =
                    std::string(folder) + "LiberationMono-" + styles[i] + ".ttf";
                FT_Face face = nullptr;
                if (library != nullptr && FT_New_Face(library, path.c_str(), 0, &face) == 0) {
                    faces[i] = cairo_ft_font_face_create_for_ft_face(face, 0);
                    break;
                }
            }
            if (faces[i] == nullptr)
                faces[i] = cairo_toy_font_face_create(
                    face_name, i & 2 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                    i & 1 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        }
    });
    return faces[index];
}

// Largest em, in logical units for measuring and in points for drawing (over 5 metres).
constexpr double max_em = 16000;

constexpr gdi_object stock_font = 1;
constexpr gdi_object stock_bitmap = 2;
constexpr gdi_object first_object = 16;

// Windows-1252 bytes 0x80-0x9F; 0 where the code page defines no character.
constexpr std::array<char32_t, 32> cp1252_high = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The character a byte stands for, 0 for bytes that draw nothing (controls, DEL, holes).
char32_t cp1252(unsigned char b) {
    if (b < 0x20 || b == 0x7F) return 0;
    if (b >= 0x80 && b < 0xA0) return cp1252_high[b - 0x80];
    return b;
}

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

cairo_font_options_t* unhinted_options() {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    return options;
}

// One face at one size: the scaled font and, per byte, its glyph and advance in logical units.
// `shown` is the same font scaled to points by the mapping of `shown_x`, `shown_y` (points per
// logical unit): glyphs are handed to Cairo in points with an identity matrix, so Cairo does
// not transform every glyph again.
struct font_entry {
    cairo_scaled_font_t* scaled = nullptr;
    mutable cairo_scaled_font_t* shown = nullptr;
    mutable double shown_x = 0, shown_y = 0;
    std::array<unsigned long, 256> glyph{};
    std::array<double, 256> advance{};
    std::array<bool, 256> drawn{};
    double ascent = 0, descent = 0;  // logical units
    double em_x = 0, em_y = 0;       // logical units
    ~font_entry() {
        cairo_scaled_font_destroy(scaled);
        cairo_scaled_font_destroy(shown);
    }
};

// Glyphs waiting to be shown. It grows without filling the new room: a run reserves room for
// each of its bytes and keeps only the glyphs it writes.
struct glyph_buffer {
    std::unique_ptr<cairo_glyph_t[]> data;
    std::size_t size = 0, capacity = 0;

    // Room for `n` glyphs after the first `size`.
    cairo_glyph_t* room(std::size_t n) {
        if (capacity - size < n) {
            const std::size_t grown = std::max(size + n, 2 * capacity);
            auto bigger = std::make_unique_for_overwrite<cairo_glyph_t[]>(grown);
            std::copy_n(data.get(), size, bigger.get());
            data = std::move(bigger);
            capacity = grown;
        }
        return data.get() + size;
    }
};

struct font_key {
    std::int32_t height, width;
    bool bold, italic;
    auto operator<=>(const font_key&) const = default;
};

// Faces, measured fonts and decoded images of one document, kept for its whole life: a run of
// text asks for a font every time, and every cell draws the same background images.
class resources {
  public:
    resources() : options_(unhinted_options()) {}
    ~resources() {
        fonts_.clear();
        for (auto& face : faces_) cairo_font_face_destroy(face);
        for (auto& image : images_) cairo_surface_destroy(image.surface);
        cairo_font_options_destroy(options_);
    }
    resources(const resources&) = delete;
    resources& operator=(const resources&) = delete;

    const font_entry& font(const font_desc& desc);
    // The font of `entry` scaled to points by (mx, my) points per logical unit, with an
    // identity matrix: the font Cairo would make from `entry` under the matrix (mx, 0, 0, my).
    cairo_scaled_font_t* shown(const font_entry& entry, double mx, double my) const;
    bool fonts_full() const { return fonts_.size() >= font_limit; }

    // A new reference to the decoded image of `path`, or null with code and reason.
    cairo_surface_t* image(const std::string& path, std::uint32_t& code, std::string& error);

  private:
    cairo_font_face_t* face(bool bold, bool italic);

    cairo_font_options_t* options_;
    std::array<cairo_font_face_t*, 4> faces_{};
    std::array<double, 4> advance_per_em_{};
    std::array<double, 4> height_per_em_{};
    std::map<font_key, std::unique_ptr<font_entry>> fonts_;

    struct image_entry {
        std::string path;
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        cairo_surface_t* surface;
        std::size_t bytes;
    };
    std::list<image_entry> images_;  // most recent first
    std::size_t image_bytes_ = 0;
    static constexpr std::size_t image_limit = 8;
    static constexpr std::size_t image_byte_limit = std::size_t{128} << 20;
    static constexpr std::size_t font_limit = 256;
};

cairo_font_face_t* resources::face(bool bold, bool italic) {
    const int i = (bold ? 1 : 0) | (italic ? 2 : 0);
    if (faces_[i] == nullptr) {
        faces_[i] = cairo_font_face_reference(shared_face(i));
        // Measure the face once at a large size: advance of a character and ascent+descent
        // per em, to turn widths and cell heights into em sizes.
        cairo_matrix_t size, identity;
        cairo_matrix_init_scale(&size, 1000, 1000);
        cairo_matrix_init_identity(&identity);
        cairo_scaled_font_t* probe =
            cairo_scaled_font_create(faces_[i], &size, &identity, options_);
        cairo_text_extents_t text;
        cairo_scaled_font_text_extents(probe, "0", &text);
        cairo_font_extents_t extents;
        cairo_scaled_font_extents(probe, &extents);
        advance_per_em_[i] = text.x_advance > 0 ? text.x_advance / 1000 : 0.6;
        height_per_em_[i] =
            extents.ascent + extents.descent > 0 ? (extents.ascent + extents.descent) / 1000 : 1;
        cairo_scaled_font_destroy(probe);
    }
    return faces_[i];
}

const font_entry& resources::font(const font_desc& desc) {
    const font_key key{desc.height, desc.width, desc.weight >= 600, desc.italic};
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return *found->second;
    if (fonts_full()) fonts_.clear();

    cairo_font_face_t* f = face(key.bold, key.italic);
    const int i = (key.bold ? 1 : 0) | (key.italic ? 2 : 0);
    // A negative height asks for the em; a positive one for the cell (ascent + descent);
    // 0 for a default of 12 points at this resolution.
    double em_y = 240;  // a default of 12 points in twips
    if (desc.height < 0) em_y = -static_cast<double>(desc.height);
    if (desc.height > 0) em_y = desc.height / height_per_em_[i];
    double em_x = desc.width > 0 ? desc.width / advance_per_em_[i] : em_y;
    // Sizes FreeType can hold (it refuses more than 65535 pixels per em, and Cairo then marks
    // the shared face as failed for the whole process): anything beyond is absurd anyway.
    em_x = std::clamp(em_x, 1.0, max_em);
    em_y = std::clamp(em_y, 1.0, max_em);

    auto entry = std::make_unique<font_entry>();
    cairo_matrix_t matrix, identity;
    cairo_matrix_init_scale(&matrix, em_x, em_y);
    cairo_matrix_init_identity(&identity);
    entry->scaled = cairo_scaled_font_create(f, &matrix, &identity, options_);
    entry->em_x = em_x;
    entry->em_y = em_y;
    cairo_font_extents_t extents;
    cairo_scaled_font_extents(entry->scaled, &extents);
    entry->ascent = extents.ascent;
    entry->descent = extents.descent;

    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    double blank = 0;
    for (int b = 0x20; b < 256; ++b) {
        const char32_t c = cp1252(static_cast<unsigned char>(b));
        if (c == 0) continue;
        const std::string text = utf8(c);
        count = 0;
        if (cairo_scaled_font_text_to_glyphs(entry->scaled, 0, 0, text.data(),
                                             static_cast<int>(text.size()), &glyphs, &count,
                                             nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS ||
            count != 1) {
            cairo_glyph_free(glyphs);
            glyphs = nullptr;
            continue;
        }
        cairo_text_extents_t te;
        cairo_scaled_font_glyph_extents(entry->scaled, glyphs, 1, &te);
        entry->glyph[b] = glyphs[0].index;
        entry->advance[b] = te.x_advance;
        // Glyph 0 is the face's "missing" box: advance without drawing it.
        entry->drawn[b] = glyphs[0].index != 0 && c != ' ';
        cairo_glyph_free(glyphs);
        glyphs = nullptr;
        if (b == ' ') blank = te.x_advance;
    }
    for (int b = 0; b < 256; ++b)
        if (entry->advance[b] == 0) entry->advance[b] = blank;
    return *fonts_.emplace(key, std::move(entry)).first->second;
}

cairo_scaled_font_t* resources::shown(const font_entry& e, double mx, double my) const {
    if (e.shown == nullptr || e.shown_x != mx || e.shown_y != my) {
        cairo_scaled_font_destroy(e.shown);
        cairo_matrix_t matrix, identity;
        cairo_matrix_init_scale(&matrix, e.em_x * mx, e.em_y * my);
        cairo_matrix_init_identity(&identity);
        e.shown = cairo_scaled_font_create(cairo_scaled_font_get_font_face(e.scaled), &matrix,
                                           &identity, options_);
        e.shown_x = mx;
        e.shown_y = my;
    }
    return e.shown;
}

cairo_surface_t* resources::image(const std::string& path, std::uint32_t& code,
                                  std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        code = static_cast<std::uint32_t>(errno);
        error.clear();
        return nullptr;
    }
    for (auto it = images_.begin(); it != images_.end(); ++it) {
        if (it->path == path && it->dev == st.st_dev && it->ino == st.st_ino &&
            it->size == st.st_size && it->mtime.tv_sec == st.st_mtim.tv_sec &&
            it->mtime.tv_nsec == st.st_mtim.tv_nsec) {
            images_.splice(images_.begin(), images_, it);
            return cairo_surface_reference(it->surface);
        }
    }
    rgb_image decoded;
    if (!load_bmp_file(path, decoded, code, error)) return nullptr;
    // The decoded pixels already have Cairo's RGB24 layout (native 32-bit words, rows of
    // width * 4 bytes): the surface uses them in place and frees them with itself.
    static const cairo_user_data_key_t pixels_key{};
    auto pixels = std::make_unique<std::vector<std::uint32_t>>(std::move(decoded.pixels));
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels->data()), CAIRO_FORMAT_RGB24, decoded.width,
        decoded.height, decoded.width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &pixels_key, pixels.get(), [](void* p) {
            delete static_cast<std::vector<std::uint32_t>*>(p);
        }) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        code = ENOMEM;
        error = "memoria insufficiente per l'immagine";
        return nullptr;
    }
    pixels.release();  // owned by the surface now
    const std::size_t bytes = static_cast<std::size_t>(decoded.width) * decoded.height * 4;
    // Bounded by count and by bytes; the newest image always stays.
    while (!images_.empty() &&
           (images_.size() >= image_limit || image_bytes_ + bytes > image_byte_limit)) {
        cairo_surface_destroy(images_.back().surface);
        image_bytes_ -= images_.back().bytes;
        images_.pop_back();
    }
    image_bytes_ += bytes;
    images_.push_front({path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, surface, bytes});
    return cairo_surface_reference(surface);
}

// Writes the PDF to a byte_sink; a sink that raises stops the document, and its exception is
// raised again by the next page or document call.
class pdf_output {
  public:
    pdf_output(byte_sink* sink, std::string file, const paper_size& paper,
               orientation_type orientation)
        : sink_(sink), file_name_(std::move(file)) {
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

    // Starts the document on its first call: opens the file, creates the PDF surface.
    bool open(const std::string& title, std::uint32_t& code) {
        if (cr_ != nullptr) return true;
        // Cairo allocates and frees buffers of some hundred kilobytes for every sheet; with
        // glibc's defaults each one is mapped, faulted in and returned to the kernel again,
        // which costs more than drawing the sheet. Keep them in the heap instead: memory
        // stays bounded by one sheet's needs.
        static std::once_flag tuned;
        std::call_once(tuned, [] {
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 64 << 20);
        });
        if (sink_ == nullptr) {
            file_ = std::fopen(file_name_.c_str(), "wb");
            if (file_ == nullptr) {
                code = static_cast<std::uint32_t>(errno);
                return false;
            }
            std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        }
        surface_ =
            cairo_pdf_surface_create_for_stream(&pdf_output::write, this, width_pt_, height_pt_);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "dolm");
        cr_ = cairo_create(surface_);
        if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
            code = EIO;
            rethrow();
            return false;
        }
        return true;
    }

    cairo_t* context() const { return cr_; }
    resources& shared() { return resources_; }

    // Ends the sheet being drawn.
    void show_page() {
        if (cr_ == nullptr) return;
        cairo_show_page(cr_);
        check();
    }

    // Writes the end of the document (fonts, cross references) and closes the file.
    void finish() {
        if (cr_ != nullptr) {
            cairo_destroy(cr_);
            cr_ = nullptr;
            cairo_surface_finish(surface_);
            const cairo_status_t status = cairo_surface_status(surface_);
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
            rethrow();
            if (status != CAIRO_STATUS_SUCCESS && failure_ == nullptr)
                throw windows_error("EndDoc", EIO, cairo_status_to_string(status));
        }
        if (file_ != nullptr) {
            const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
            const int saved = errno;
            const bool closed = std::fclose(file_) == 0;
            file_ = nullptr;
            if (failed || !closed)
                throw windows_error("WriteFile", static_cast<std::uint32_t>(saved));
        }
    }

    // Raises the output's failure, if any: of the sink, the file or Cairo.
    void check() {
        rethrow();
        if (cr_ != nullptr && cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
            throw windows_error("EndPage", EIO, cairo_status_to_string(cairo_status(cr_)));
    }

  private:
    void rethrow() {
        if (failure_ != nullptr) {
            std::exception_ptr failure = failure_;
            failure_ = nullptr;
            failed_ = true;
            std::rethrow_exception(failure);
        }
    }

    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        auto* self = static_cast<pdf_output*>(closure);
        if (self->failed_ || self->failure_ != nullptr) return CAIRO_STATUS_WRITE_ERROR;
        try {
            if (self->sink_ != nullptr) {
                self->sink_->write(data, length);
            } else if (std::fwrite(data, 1, length, self->file_) != length) {
                throw windows_error("WriteFile", static_cast<std::uint32_t>(errno));
            }
            return CAIRO_STATUS_SUCCESS;
        } catch (...) {
            self->failure_ = std::current_exception();
            return CAIRO_STATUS_WRITE_ERROR;
        }
    }

    byte_sink* sink_;
    std::string file_name_;
    std::FILE* file_ = nullptr;
    double width_pt_ = 0, height_pt_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::exception_ptr failure_;
    bool failed_ = false;
    resources resources_;  // fonts and images; the destructor finishes the surface first
};

// Fonts and bitmaps made by a device, shared with its memory devices.
struct object_table {
    struct object {
        bool is_font = true;
        font_desc font;
        cairo_surface_t* bitmap = nullptr;  // owned reference
        int selected = 0;                   // devices it is selected into
    };
    std::unordered_map<gdi_object, object> objects;
    gdi_object next = first_object;

    ~object_table() {
        for (auto& [id, o] : objects) cairo_surface_destroy(o.bitmap);
    }
    object* find(gdi_object id) {
        auto it = objects.find(id);
        return it == objects.end() ? nullptr : &it->second;
    }
};

// Mapping, objects and errors common to the printer device and its memory devices.
class cairo_dc_base : public device {
  public:
    cairo_dc_base(std::shared_ptr<object_table> table, std::int32_t width, std::int32_t height)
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

    void set_map_mode(map_mode mode) override {
        mode_ = mode;
        mapping_changed();
    }
    void set_window_ext(std::int32_t cx, std::int32_t cy) override {
        if (cx == 0 || cy == 0) return;
        window_cx_ = cx, window_cy_ = cy;
        mapping_changed();
    }
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override {
        if (cx == 0 || cy == 0) return;
        viewport_cx_ = cx, viewport_cy_ = cy;
        mapping_changed();
    }
    void set_window_org(std::int32_t x, std::int32_t y) override {
        org_x_ = x, org_y_ = y;
        mapping_changed();
    }

    gdi_object create_font(const font_desc& desc) override {
        const gdi_object id = table_->next++;
        table_->objects[id] = object_table::object{true, desc, nullptr, 0};
        return id;
    }

    bool delete_object(gdi_object id) override {
        if (id == stock_font || id == stock_bitmap) return true;
        object_table::object* o = table_->find(id);
        if (o == nullptr || o->selected > 0) return fail(EINVAL);
        cairo_surface_destroy(o->bitmap);
        table_->objects.erase(id);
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
    virtual void mapping_changed() {}
    void reset_mapping() {
        mode_ = map_mode::text;
        window_cx_ = window_cy_ = viewport_cx_ = viewport_cy_ = 1;
        org_x_ = org_y_ = 0;
        mapping_changed();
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
class cairo_memory_device : public cairo_dc_base {
  public:
    using cairo_dc_base::cairo_dc_base;
    ~cairo_memory_device() override {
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
        return std::make_unique<cairo_memory_device>(table_, width_, height_);
    }
    bool bit_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                 std::int32_t) override {
        return fail(EINVAL);
    }
    bool stretch_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                     std::int32_t, std::int32_t, std::int32_t) override {
        return fail(EINVAL);
    }

    // The selected bitmap, null for the stock one (a single white pixel).
    cairo_surface_t* bitmap() {
        object_table::object* o = table_->find(bitmap_);
        return o != nullptr ? o->bitmap : nullptr;
    }

  private:
    gdi_object bitmap_ = stock_bitmap;
};

// The printer device: draws into a pdf_output, which it may share with the devices of other
// copies (the pdf: file target) or own (one PDF streamed into a sink).
class cairo_device : public cairo_dc_base {
  public:
    cairo_device(std::shared_ptr<pdf_output> output, bool owns_document)
        : cairo_dc_base(std::make_shared<object_table>(), output->width_px(), output->height_px()),
          output_(std::move(output)),
          owns_document_(owns_document) {}

    ~cairo_device() override {
        // The job is not ended here; a document streamed into its own sink is still completed
        // so that what was drawn stays readable.
        if (owns_document_) {
            try {
                output_->finish();
            } catch (...) {
            }
        }
    }

    int start_doc(const std::string& name) override {
        if (in_doc_) return fail(EINVAL), 0;
        std::uint32_t code = 0;
        if (!output_->open(name, code)) return fail(code), 0;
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
        return 1;
    }

    int end_page() override {
        if (!in_page_) return fail(EINVAL), 0;
        flush_text();
        in_page_ = false;
        output_->show_page();
        return 1;
    }

    gdi_object load_bitmap(const std::string& file) override {
        std::uint32_t code = 0;
        std::string why;
        cairo_surface_t* surface = output_->shared().image(file, code, why);
        if (surface == nullptr) return fail(code, why), 0;
        const gdi_object id = table_->next++;
        table_->objects[id] = object_table::object{false, {}, surface, 0};
        return id;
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
        cairo_t* cr = output_->context();
        if (!in_page_ || cr == nullptr || size == 0) return;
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

        // Skip what lies off the sheet: logical bounds of the sheet, one em of slack.
        double lo_x, hi_x, lo_y, hi_y;
        logical_bounds(f.em_y, lo_x, hi_x, lo_y, hi_y);
        if (baseline < lo_y || baseline > hi_y) return;

        if (bk_mode_ == bk_mode::opaque) {
            flush_text();  // the white box covers earlier text, not this run
            apply_matrix(cr);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, left, baseline - f.ascent, extent, f.ascent + f.descent);
            cairo_fill(cr);
        }
        // Glyphs wait in a batch per font and scale, in coordinates from the window origin,
        // and are shown together: one text operation per font and page instead of one per run.
        // A mapping that blows the font up beyond any sheet draws nothing (see max_em).
        if (f.em_y * std::abs(scale_y()) * points_per_pixel > max_em ||
            f.em_x * std::abs(scale_x()) * points_per_pixel > max_em)
            return;
        text_batch& batch = batch_for(f);
        const std::size_t queued = batch.glyphs.size;
        const double dx = -org_x_, dy = -org_y_;
        // Points from the window origin, as the matrix (mx, 0, 0, my, 0, 0) would give them.
        const double mx = batch.scale_x * points_per_pixel, my = batch.scale_y * points_per_pixel;
        const double y_pt = (baseline + dy) * my;
        double pen = left;
        cairo_glyph_t* out = batch.glyphs.room(size);
        if (left >= lo_x && left + extent <= hi_x) {
            // The whole run lies on the sheet (advances are never negative).
            for (std::size_t i = 0; i < size; ++i) {
                const unsigned char b = bytes[i];
                if (f.drawn[b]) *out++ = {f.glyph[b], (pen + dx) * mx, y_pt};
                pen += f.advance[b];
            }
        } else {
            for (std::size_t i = 0; i < size; ++i) {
                const unsigned char b = bytes[i];
                if (f.drawn[b] && pen >= lo_x && pen <= hi_x)
                    *out++ = {f.glyph[b], (pen + dx) * mx, y_pt};
                pen += f.advance[b];
            }
        }
        batch.glyphs.size = static_cast<std::size_t>(out - batch.glyphs.data.get());
        if (font_desc_().underline) {
            const double from = std::max(left, lo_x), to = std::min(left + extent, hi_x);
            if (to > from)
                batch.underlines.push_back(
                    {from + dx, baseline + dy + f.em_y * 0.12, to - from, f.em_y * 0.05});
        }
        pending_ += batch.glyphs.size - queued;
        if (pending_ > pending_limit) flush_text();
    }

    text_size text_extent(const char* text, std::size_t size) override {
        const font_entry& f = current_font();
        const double extent = measure(f, reinterpret_cast<const unsigned char*>(text), size);
        return {static_cast<std::int32_t>(std::lround(std::min(extent, 2147483647.0))),
                static_cast<std::int32_t>(std::lround(f.ascent + f.descent))};
    }

    std::unique_ptr<device> create_compatible_dc() override {
        return std::make_unique<cairo_memory_device>(table_, width_, height_);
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
        auto it = table_->objects.find(font_);
        return it == table_->objects.end() ? stock : it->second.font;
    }
    const font_entry& current_font() {
        // The cache is emptied when full: nothing may still point into it.
        if (output_->shared().fonts_full()) flush_text();
        return output_->shared().font(font_desc_());
    }

    struct text_batch {
        const font_entry* font;
        double scale_x, scale_y;
        glyph_buffer glyphs;
        std::vector<std::array<double, 4>> underlines;  // x, y, width, height
    };

    text_batch& batch_for(const font_entry& f) {
        const double sx = scale_x(), sy = scale_y();
        for (text_batch& b : batches_)
            if (b.font == &f && b.scale_x == sx && b.scale_y == sy) return b;
        batches_.push_back({&f, sx, sy, {}, {}});
        return batches_.back();
    }

    // Shows the waiting glyphs and underlines. Called before anything drawn later must lie on
    // top of them (bitmaps, opaque text boxes) and at the end of the sheet.
    void flush_text() {
        cairo_t* cr = output_->context();
        if (batches_.empty() || cr == nullptr) return;
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (text_batch& b : batches_) {
            const double mx = b.scale_x * points_per_pixel, my = b.scale_y * points_per_pixel;
            if (b.glyphs.size != 0) {
                cairo_identity_matrix(cr);
                cairo_set_scaled_font(cr, output_->shared().shown(*b.font, mx, my));
                cairo_show_glyphs(cr, b.glyphs.data.get(), static_cast<int>(b.glyphs.size));
            }
            if (!b.underlines.empty()) {
                cairo_matrix_t m;
                cairo_matrix_init(&m, mx, 0, 0, my, 0, 0);
                cairo_set_matrix(cr, &m);
                for (const auto& r : b.underlines) cairo_rectangle(cr, r[0], r[1], r[2], r[3]);
                cairo_fill(cr);
            }
        }
        batches_.clear();
        pending_ = 0;
        matrix_dirty_ = true;
    }

    static double measure(const font_entry& f, const unsigned char* bytes, std::size_t size) {
        double extent = 0;
        for (std::size_t i = 0; i < size; ++i) extent += f.advance[bytes[i]];
        return extent;
    }

    void mapping_changed() override { matrix_dirty_ = true; }

    void apply_matrix(cairo_t* cr) {
        if (!matrix_dirty_) return;
        const double sx = scale_x() * points_per_pixel, sy = scale_y() * points_per_pixel;
        cairo_matrix_t m;
        cairo_matrix_init(&m, sx, 0, 0, sy, -org_x_ * sx, -org_y_ * sy);
        cairo_set_matrix(cr, &m);
        matrix_dirty_ = false;
    }

    void logical_bounds(double slack, double& lo_x, double& hi_x, double& lo_y,
                        double& hi_y) const {
        const double ax = org_x_, bx = org_x_ + width_ / scale_x();
        const double ay = org_y_, by = org_y_ + height_ / scale_y();
        lo_x = std::min(ax, bx) - slack, hi_x = std::max(ax, bx) + slack;
        lo_y = std::min(ay, by) - slack, hi_y = std::max(ay, by) + slack;
    }

    bool blit(double x, double y, double cx, double cy, device& source, double sx, double sy,
              double scx, double scy) {
        auto* memory = dynamic_cast<cairo_memory_device*>(&source);
        if (memory == nullptr || &memory->table() != table_.get()) return fail(EINVAL);
        cairo_t* cr = output_->context();
        if (!in_page_ || cr == nullptr) return fail(EINVAL);
        // Source rectangle in the memory device's pixels (the bitmap's pixels).
        const double px = memory->to_device_x(sx), py = memory->to_device_y(sy);
        const double pw = memory->to_device_x(sx + scx) - px,
                     ph = memory->to_device_y(sy + scy) - py;
        if (cx == 0 || cy == 0 || pw == 0 || ph == 0) return true;  // nothing to copy

        // Only the part on the sheet is drawn: coordinates stay within what Cairo can hold.
        double lo_x, hi_x, lo_y, hi_y;
        logical_bounds(0, lo_x, hi_x, lo_y, hi_y);
        const double left = std::max(std::min(x, x + cx), lo_x),
                     right = std::min(std::max(x, x + cx), hi_x);
        const double top = std::max(std::min(y, y + cy), lo_y),
                     bottom = std::min(std::max(y, y + cy), hi_y);
        if (left >= right || top >= bottom) return true;

        cairo_surface_t* bitmap = memory->bitmap();
        flush_text();  // the bitmap lies on top of earlier text
        apply_matrix(cr);
        cairo_save(cr);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        if (bitmap == nullptr) {
            cairo_set_source_rgb(cr, 1, 1, 1);
        } else {
            cairo_pattern_t* pattern = cairo_pattern_create_for_surface(bitmap);
            // Pattern space is the bitmap's pixels: user (x, y) maps to (px, py), and so on.
            cairo_matrix_t m;
            const double mx = pw / cx, my = ph / cy;
            cairo_matrix_init(&m, mx, 0, 0, my, px - x * mx, py - y * my);
            cairo_pattern_set_matrix(pattern, &m);
            cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
            cairo_set_source(cr, pattern);
            cairo_pattern_destroy(pattern);
        }
        cairo_fill(cr);
        cairo_restore(cr);
        return true;
    }

    std::shared_ptr<pdf_output> output_;
    bool owns_document_;
    bool in_doc_ = false;
    bool in_page_ = false;
    bool matrix_dirty_ = true;
    gdi_object font_ = stock_font;
    bk_mode bk_mode_ = bk_mode::opaque;
    std::uint32_t align_ = 0;
    std::vector<text_batch> batches_;
    std::size_t pending_ = 0;  // glyphs waiting in batches_
    static constexpr std::size_t pending_limit = 1 << 16;
};

// "pdf:FILE": one document for every copy; the file is created when the first copy starts its
// job, and completed by close() or the destructor.
class pdf_file_target : public print_target {
  public:
    pdf_file_target(const std::string& file, orientation_type orientation)
        : output_(std::make_shared<pdf_output>(nullptr, file, default_paper(), orientation)) {}

    std::unique_ptr<device> create_dc() override {
        return std::make_unique<cairo_device>(output_, false);
    }

    void close() override { output_->finish(); }

  private:
    std::shared_ptr<pdf_output> output_;
};

}  // namespace

paper_size default_paper() {
    const char* name = std::getenv("DOLM_PAPER");
    if (name != nullptr && (std::strcmp(name, "letter") == 0 || std::strcmp(name, "Letter") == 0))
        return paper_size{612, 792};
    return paper_size{};
}

std::unique_ptr<device> create_pdf_device(byte_sink& sink, const paper_size& paper,
                                          orientation_type orientation) {
    return std::make_unique<cairo_device>(
        std::make_shared<pdf_output>(&sink, std::string(), paper, orientation), true);
}

std::unique_ptr<print_target> open_pdf_file_target(const std::string& file,
                                                   orientation_type orientation) {
    return std::make_unique<pdf_file_target>(file, orientation);
}

}  // namespace dolm

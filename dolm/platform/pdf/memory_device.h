// What the PDF printer device and its memory devices share: the table of the fonts and bitmaps
// they made, the mapping from logical units to device pixels, and the error of the last call;
// and the memory device itself, which only holds a bitmap as the source of a blit.
//
// REQUIRES: one thread at a time, as for the device that made them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dolm/platform/device.h"
#include "dolm/platform/pdf/pdf_output.h"

namespace dolm::pdf {

inline constexpr gdi_object stock_font = 1;
inline constexpr gdi_object stock_bitmap = 2;
inline constexpr gdi_object first_object = 16;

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

    gdi_object add(object o);
    // Null when there is none. Newest first: the font of the run being drawn was made last.
    object* find(gdi_object id) {
        for (auto o = objects.rbegin(); o != objects.rend(); ++o)
            if (o->id == id) return &*o;
        return nullptr;
    }
    void erase(object* o);
};

// Mapping, objects and errors common to the printer device and its memory devices.
class pdf_dc_base : public device {
  public:
    pdf_dc_base(std::shared_ptr<object_table> table, std::int32_t width, std::int32_t height)
        : table_(std::move(table)), width_(width), height_(height) {}

    std::uint32_t last_error() const override { return error_; }
    std::string last_error_text() const override { return error_text_; }
    std::int32_t caps(device_cap which) const override;

    void set_map_mode(map_mode mode) override { mode_ = mode; }
    void set_window_ext(std::int32_t cx, std::int32_t cy) override;
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override;
    void set_window_org(std::int32_t x, std::int32_t y) override { org_x_ = x, org_y_ = y; }

    gdi_object create_font(const font_desc& desc) override;
    bool delete_object(gdi_object id) override;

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
    void reset_mapping();
    bool fail(std::uint32_t code, std::string text = {});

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
    ~pdf_memory_device() override;

    int start_doc(const std::string&) override { return fail(EINVAL), 0; }
    int end_doc() override { return fail(EINVAL), 0; }
    int start_page() override { return fail(EINVAL), 0; }
    int end_page() override { return fail(EINVAL), 0; }
    gdi_object load_bitmap(const std::string&) override { return fail(EINVAL), 0; }

    gdi_object select_object(gdi_object id) override;

    void set_bk_mode(bk_mode) override {}
    void set_text_align(std::uint32_t) override {}
    void text_out(std::int32_t, std::int32_t, const char*, std::size_t) override {}
    text_size text_extent(const char*, std::size_t) override { return {}; }
    std::unique_ptr<device> create_compatible_dc() override;
    bool bit_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                 std::int32_t) override {
        return fail(EINVAL);
    }
    bool stretch_blt(std::int32_t, std::int32_t, std::int32_t, std::int32_t, device&, std::int32_t,
                     std::int32_t, std::int32_t, std::int32_t) override {
        return fail(EINVAL);
    }

    // The selected image, null for the stock bitmap (a single white pixel).
    const stored_image* bitmap();

  private:
    gdi_object bitmap_ = stock_bitmap;
};

}  // namespace dolm::pdf

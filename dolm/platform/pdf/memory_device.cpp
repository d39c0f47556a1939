/*
 * Counts the devices holding each shared object, so that a selected bitmap cannot be deleted.
 * Devices from create_compatible_dc() use one table, so an id made by one is known to the others.
 * Selecting raises an object's count; selecting another or destroying the memory device lowers it.
 */
#include "dolm/platform/pdf/memory_device.h"

#include <cerrno>

namespace dolm::pdf {

gdi_object object_table::add(object o) {
    o.id = next++;
    objects.push_back(o);
    return o.id;
}

void object_table::erase(object* o) {
    // The last object fills the hole, so at most one element moves, but earlier pointers to either
    // object no longer hold.
    if (o != &objects.back()) *o = objects.back();
    objects.pop_back();
}

std::int32_t pdf_dc_base::caps(device_cap which) const {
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

void pdf_dc_base::set_window_ext(std::int32_t cx, std::int32_t cy) {
    // The window extent is the divisor in scale_x() and scale_y(), so a zero in either axis keeps
    // the previous pair.
    if (cx == 0 || cy == 0) return;
    window_cx_ = cx, window_cy_ = cy;
}

void pdf_dc_base::set_viewport_ext(std::int32_t cx, std::int32_t cy) {
    if (cx == 0 || cy == 0) return;
    viewport_cx_ = cx, viewport_cy_ = cy;
}

gdi_object pdf_dc_base::create_font(const font_desc& desc) {
    return table_->add({0, true, desc, {}, 0});
}

bool pdf_dc_base::delete_object(gdi_object id) {
    if (id == stock_font || id == stock_bitmap) return true;
    object_table::object* o = table_->find(id);
    if (o == nullptr || o->selected > 0) return fail(EINVAL);
    table_->erase(o);
    return true;
}

void pdf_dc_base::reset_mapping() {
    mode_ = map_mode::text;
    window_cx_ = window_cy_ = viewport_cx_ = viewport_cy_ = 1;
    org_x_ = org_y_ = 0;
}

bool pdf_dc_base::fail(std::uint32_t code, std::string text) {
    error_ = code;
    error_text_ = std::move(text);
    return false;
}

pdf_memory_device::~pdf_memory_device() {
    if (object_table::object* o = table_->find(bitmap_)) --o->selected;
}

gdi_object pdf_memory_device::select_object(gdi_object id) {
    if (id == stock_font) return stock_font;
    object_table::object* o = id == stock_bitmap ? nullptr : table_->find(id);
    if (id != stock_bitmap && o == nullptr) return fail(EINVAL), 0;
    if (o != nullptr && o->is_font) return stock_font;  // fonts are accepted and unused
    if (o != nullptr && o->selected > 0 && id != bitmap_) return fail(EBUSY), 0;
    const gdi_object previous = bitmap_;
    // The old count drops before the new one rises, so selecting the current bitmap again leaves
    // its count unchanged. The stock bitmap has no table entry, as ids start at 16, and is not
    // counted.
    if (object_table::object* p = table_->find(previous)) --p->selected;
    if (o != nullptr) ++o->selected;
    bitmap_ = id;
    return previous;
}

std::unique_ptr<device> pdf_memory_device::create_compatible_dc() {
    return std::make_unique<pdf_memory_device>(table_, width_, height_);
}

const stored_image* pdf_memory_device::bitmap() {
    object_table::object* o = table_->find(bitmap_);
    return o != nullptr ? &o->image : nullptr;
}

}  // namespace dolm::pdf

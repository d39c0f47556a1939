// The drawing device on a real GDI device context (a printer DC, or a memory DC made from it).
//
// Every call maps onto its GDI namesake, with one exception: the width of a font. A font's
// description asks for a character advance (the pitch), and printer drivers differ in whether
// they honour LOGFONT's lfWidth (Wine's PostScript driver ignores it and prints every pitch at
// the face's natural width). So fonts are made at their natural width, and the device, in the
// advanced graphics mode, draws each run through a world transform that scales it horizontally
// to the asked advance; extents are scaled the same way. The page then shows the asked pitch
// with scaled glyphs, as a driver that honours lfWidth would.
#include <windows.h>

#include <cmath>
#include <vector>

#include "dolm/platform/decode_budget.h"
#include "dolm/platform/device.h"
#include "dolm/platform/device_gdi.h"
#include "dolm/platform/image_check.h"

namespace dolm {

namespace {

// The objects made by one printer device and its memory devices, by number (gdi_object).
struct object_table {
    struct entry {
        HGDIOBJ handle = nullptr;
        std::int32_t width = 0;  // a font's asked advance, 0 for natural width
        bool owned = false;      // made here (deleted with the table), not a stock object
    };
    std::vector<entry> entries;

    gdi_object add(HGDIOBJ handle, std::int32_t width, bool owned) {
        entries.push_back({handle, width, owned});
        return static_cast<gdi_object>(entries.size());
    }
    entry* find(gdi_object id) {
        if (id == 0 || id > entries.size() || entries[id - 1].handle == nullptr) return nullptr;
        return &entries[id - 1];
    }
    // The number of a handle that SelectObject handed back (a stock object the first time).
    gdi_object number_of(HGDIOBJ handle) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].handle == handle) return static_cast<gdi_object>(i + 1);
        }
        return add(handle, 0, false);
    }
    ~object_table() {
        for (const entry& e : entries) {
            if (e.owned && e.handle != nullptr) DeleteObject(e.handle);
        }
    }
};

class gdi_device final : public device {
  public:
    gdi_device(HDC dc, bool printer, std::shared_ptr<object_table> objects)
        : dc_(dc), printer_(printer), objects_(std::move(objects)) {
        SetGraphicsMode(dc_, GM_ADVANCED);
        SetStretchBltMode(dc_, COLORONCOLOR);
    }

    ~gdi_device() override {
        if (doc_open_) AbortDoc(dc_);
        // Objects still selected cannot be deleted: put the device's own ones back first.
        if (HGDIOBJ font = GetStockObject(SYSTEM_FONT)) SelectObject(dc_, font);
        if (!printer_) {
            if (HGDIOBJ bitmap = original_bitmap_) SelectObject(dc_, bitmap);
        }
        DeleteDC(dc_);
    }

    std::uint32_t last_error() const override { return last_error_; }

    std::int32_t caps(device_cap which) const override {
        switch (which) {
            case device_cap::horzres:
                return GetDeviceCaps(dc_, HORZRES);
            case device_cap::vertres:
                return GetDeviceCaps(dc_, VERTRES);
            case device_cap::logpixelsx:
                return GetDeviceCaps(dc_, LOGPIXELSX);
            case device_cap::logpixelsy:
                return GetDeviceCaps(dc_, LOGPIXELSY);
        }
        return 0;
    }

    int start_doc(const std::string& name) override {
        DOCINFOA info{};
        info.cbSize = sizeof info;
        info.lpszDocName = name.c_str();
        const int result = StartDocA(dc_, &info);
        if (result <= 0) return failed(result);
        doc_open_ = true;
        return result;
    }
    int end_doc() override {
        doc_open_ = false;
        const int result = EndDoc(dc_);
        return result <= 0 ? failed(result) : result;
    }
    int start_page() override {
        const int result = StartPage(dc_);
        if (result <= 0) return failed(result);
        // Every sheet starts from the initial mapping, whatever the driver keeps between pages.
        SetGraphicsMode(dc_, GM_ADVANCED);
        ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
        SetMapMode(dc_, MM_TEXT);
        SetWindowOrgEx(dc_, 0, 0, nullptr);
        SetViewportOrgEx(dc_, 0, 0, nullptr);
        return result;
    }
    int end_page() override {
        const int result = EndPage(dc_);
        return result <= 0 ? failed(result) : result;
    }

    void set_map_mode(map_mode mode) override { SetMapMode(dc_, static_cast<int>(mode)); }
    void set_window_ext(std::int32_t cx, std::int32_t cy) override {
        SetWindowExtEx(dc_, cx, cy, nullptr);
    }
    void set_viewport_ext(std::int32_t cx, std::int32_t cy) override {
        SetViewportExtEx(dc_, cx, cy, nullptr);
    }
    void set_window_org(std::int32_t x, std::int32_t y) override {
        SetWindowOrgEx(dc_, x, y, nullptr);
    }

    gdi_object create_font(const font_desc& desc) override {
        LOGFONTA font{};
        font.lfHeight = desc.height;
        font.lfWidth = 0;  // natural width; the advance is applied by the world transform
        font.lfWeight = desc.weight;
        font.lfItalic = desc.italic ? 1 : 0;
        font.lfUnderline = desc.underline ? 1 : 0;
        font.lfPitchAndFamily = desc.pitch_and_family;
        HFONT handle = CreateFontIndirectA(&font);
        if (handle == nullptr) return failed_object();
        return objects_->add(handle, desc.width, true);
    }

    gdi_object load_bitmap(const std::string& file) override {
        HANDLE handle = LoadImageA(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0,
                                   LR_CREATEDIBSECTION | LR_LOADFROMFILE);
        if (handle == nullptr) return failed_object();
        return objects_->add(static_cast<HGDIOBJ>(handle), 0, true);
    }

    gdi_object select_object(gdi_object object) override {
        object_table::entry* e = objects_->find(object);
        if (e == nullptr) {
            last_error_ = ERROR_INVALID_HANDLE;
            return 0;
        }
        HGDIOBJ previous = SelectObject(dc_, e->handle);
        if (previous == nullptr || previous == HGDI_ERROR) return failed_object();
        if (GetObjectType(e->handle) == OBJ_FONT) {
            font_width_ = e->width;
        } else if (!printer_ && original_bitmap_ == nullptr) {
            original_bitmap_ = previous;
        }
        return objects_->number_of(previous);
    }

    bool delete_object(gdi_object object) override {
        object_table::entry* e = objects_->find(object);
        if (e == nullptr || !e->owned) {
            last_error_ = ERROR_INVALID_HANDLE;
            return false;
        }
        if (GetCurrentObject(dc_, static_cast<UINT>(GetObjectType(e->handle))) == e->handle) {
            last_error_ = ERROR_BUSY;  // still selected
            return false;
        }
        if (!DeleteObject(e->handle)) {
            last_error_ = GetLastError();
            return false;
        }
        e->handle = nullptr;
        return true;
    }

    void set_bk_mode(bk_mode mode) override { SetBkMode(dc_, static_cast<int>(mode)); }
    void set_text_align(std::uint32_t align) override { SetTextAlign(dc_, align); }

    void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) override {
        const double scale = pitch_scale();
        if (scale != 1.0) {
            // Page x = x + (world x - x) * scale: the run starts at x and is scaled from there.
            XFORM transform{};
            transform.eM11 = static_cast<FLOAT>(scale);
            transform.eM22 = 1.0F;
            transform.eDx = static_cast<FLOAT>(x * (1.0 - scale));
            SetWorldTransform(dc_, &transform);
        }
        TextOutA(dc_, x, y, text, static_cast<int>(size));
        if (scale != 1.0) ModifyWorldTransform(dc_, nullptr, MWT_IDENTITY);
    }

    text_size text_extent(const char* text, std::size_t size) override {
        SIZE extent{};
        GetTextExtentPoint32A(dc_, text, static_cast<int>(size), &extent);
        const double scale = pitch_scale();
        return {static_cast<std::int32_t>(std::lround(extent.cx * scale)), extent.cy};
    }

    std::unique_ptr<device> create_compatible_dc() override {
        HDC memory = CreateCompatibleDC(dc_);
        if (memory == nullptr) {
            last_error_ = GetLastError();
            return nullptr;
        }
        return std::make_unique<gdi_device>(memory, false, objects_);
    }

    bool bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy, device& source,
                 std::int32_t sx, std::int32_t sy) override {
        auto* from = dynamic_cast<gdi_device*>(&source);
        if (from == nullptr) return failed_bool(ERROR_INVALID_HANDLE);
        if (!BitBlt(dc_, x, y, cx, cy, from->dc_, sx, sy, SRCCOPY)) return failed_bool();
        return true;
    }

    bool stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                     device& source, std::int32_t sx, std::int32_t sy, std::int32_t scx,
                     std::int32_t scy) override {
        auto* from = dynamic_cast<gdi_device*>(&source);
        if (from == nullptr) return failed_bool(ERROR_INVALID_HANDLE);
        if (!StretchBlt(dc_, x, y, cx, cy, from->dc_, sx, sy, scx, scy, SRCCOPY)) {
            return failed_bool();
        }
        return true;
    }

  private:
    // The horizontal scale that turns the selected font's natural advance into the asked one.
    double pitch_scale() {
        if (font_width_ <= 0) return 1.0;
        TEXTMETRICA metrics{};
        if (!GetTextMetricsA(dc_, &metrics) || metrics.tmAveCharWidth <= 0) return 1.0;
        return static_cast<double>(font_width_) / metrics.tmAveCharWidth;
    }

    int failed(int result) {
        last_error_ = GetLastError();
        return result;
    }
    gdi_object failed_object() {
        last_error_ = GetLastError();
        return 0;
    }
    bool failed_bool(DWORD error = GetLastError()) {
        last_error_ = error;
        return false;
    }

    HDC dc_;
    bool printer_;
    std::shared_ptr<object_table> objects_;
    HGDIOBJ original_bitmap_ = nullptr;
    std::int32_t font_width_ = 0;
    bool doc_open_ = false;
    std::uint32_t last_error_ = 0;
};

}  // namespace

std::unique_ptr<device> adopt_printer_dc(void* dc) {
    return std::make_unique<gdi_device>(static_cast<HDC>(dc), true,
                                        std::make_shared<object_table>());
}

bool image_decodes(const std::string& path, std::string& why) {
    why.clear();
    HANDLE handle = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                               LR_CREATEDIBSECTION | LR_LOADFROMFILE);
    if (handle == nullptr) return false;
    DeleteObject(static_cast<HGDIOBJ>(handle));
    return true;
}

void abandon_decode_waits(bool) {}

decode_budget_scope::decode_budget_scope(std::uint64_t total) : previous_(total) {}

decode_budget_scope::~decode_budget_scope() = default;

}  // namespace dolm

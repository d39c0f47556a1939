// The drawing layer: a printer device context as the page printer sees it.
//
// A device keeps the model of a Windows printer device context: device capabilities, one job
// made of sheets, a mapping from logical units to device pixels (MM_TEXT or MM_ANISOTROPIC with
// window and viewport extents and a window origin), fonts made from a description, text drawn
// at a reference point, text extents, bitmaps loaded from BMP files and copied from a memory
// device with BitBlt or StretchBlt. It holds no platform type; the PDF device
// (pdf/device_pdf.cpp, through print_target.h) writes real PDF, and the tests record the calls.
//
// Results follow the system calls they stand for: a failed call returns 0 (or null, or false)
// and leaves its error number in last_error(); the callers turn failures into exceptions. A
// device may also raise on its own when the output it writes to fails (for example a full
// disk under a PDF file): such failures surface from start_page, end_page or end_doc as the
// exception of the output, so a lost document is never reported as printed.
//
// A device and the objects it made (fonts, bitmaps, memory devices) are used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dolm/base/code_page.h"

namespace dolm {

// A font or bitmap made by a device; 0 is no object (and the failure result).
using gdi_object = std::uint32_t;

enum class device_cap {
    horzres,     // width of the printable area in device pixels
    vertres,     // height of the printable area in device pixels
    logpixelsx,  // device pixels per inch, horizontally
    logpixelsy,  // device pixels per inch, vertically
};

enum class map_mode : std::int32_t {
    text = 1,         // one logical unit is one device pixel (the initial mode)
    anisotropic = 8,  // window extents map onto viewport extents, each axis on its own
};

enum class bk_mode : std::int32_t {
    transparent = 1,  // text leaves the background untouched
    opaque = 2,       // the text's cells are filled with white first
};

// Text alignment bits: the reference point of text_out.
namespace text_align {
inline constexpr std::uint32_t left = 0;
inline constexpr std::uint32_t right = 2;
inline constexpr std::uint32_t center = 6;
inline constexpr std::uint32_t top = 0;
inline constexpr std::uint32_t bottom = 8;
inline constexpr std::uint32_t baseline = 24;
}  // namespace text_align

// Pitch and family byte of a font description.
namespace font_family {
inline constexpr std::uint8_t fixed_pitch = 0x01;
inline constexpr std::uint8_t modern = 0x30;
}  // namespace font_family

// A font request, in logical units of the device it is selected into.
struct font_desc {
    std::int32_t height = 0;    // < 0: character height (em); > 0: cell height; 0: a default
    std::int32_t width = 0;     // advance of one character; 0: the face's own proportions
    std::int32_t weight = 400;  // 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    std::uint8_t pitch_and_family = 0;
    // The face of box-drawing pieces, blocks and shades, whose glyphs fill the cell: with a
    // positive height (the cell's), they meet the glyphs of the lines above and below and, at
    // an advance of `width`, of the cells beside. Italic does not apply to it.
    bool graphics = false;
};

struct text_size {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

class device {
  public:
    virtual ~device() = default;

    // The error number of the latest failed call, and its text when the number alone does not
    // say it (empty: the system's description of the number applies).
    virtual std::uint32_t last_error() const = 0;
    virtual std::string last_error_text() const { return {}; }

    virtual std::int32_t caps(device_cap which) const = 0;

    // One job per device: start_doc returns a value above 0 on success. No output exists
    // before it. start_page returns a value above 0 on success; every sheet starts with the
    // mapping reset to MM_TEXT with no origin, as a printer does.
    virtual int start_doc(const std::string& name) = 0;
    virtual int end_doc() = 0;
    virtual int start_page() = 0;
    virtual int end_page() = 0;

    // The mapping from logical units to device pixels. In MM_ANISOTROPIC a logical point
    // (x, y) lands on device pixel ((x - org.x) * viewport.cx / window.cx, same for y).
    virtual void set_map_mode(map_mode mode) = 0;
    virtual void set_window_ext(std::int32_t cx, std::int32_t cy) = 0;
    virtual void set_viewport_ext(std::int32_t cx, std::int32_t cy) = 0;
    virtual void set_window_org(std::int32_t x, std::int32_t y) = 0;

    // Objects. select_object puts a font (or, in a memory device, a bitmap) into the device and
    // returns the object it replaces, 0 on failure. delete_object fails for a selected object.
    virtual gdi_object create_font(const font_desc& desc) = 0;
    // Loads a BMP file; 0 on failure (a missing file, a malformed or unsupported image).
    virtual gdi_object load_bitmap(const std::string& file) = 0;
    virtual gdi_object select_object(gdi_object object) = 0;
    virtual bool delete_object(gdi_object object) = 0;

    // The code page text bytes are characters of (Windows-1252 unless the device says other).
    virtual const code_page& text_page() const { return windows_1252(); }
    // The first character of the document that no font could draw (it shows as a box), told
    // once: later calls answer 0, as do devices whose fonts draw every character.
    virtual char32_t take_missing_glyph() { return 0; }

    // Text in the selected font, in logical units. Every byte value is accepted: bytes are
    // characters of text_page(); the controls below 0x20, DEL and the bytes the code page
    // leaves undefined (in Windows-1252 0x81, 0x8D, 0x8F, 0x90, 0x9D) advance like a blank and
    // draw nothing. In UTF-8 each character advances by its cells (utf8.h) of one blank, an
    // ill-formed part draws U+FFFD, and a character of no width is drawn over the one before.
    virtual void set_bk_mode(bk_mode mode) = 0;
    virtual void set_text_align(std::uint32_t align) = 0;
    virtual void text_out(std::int32_t x, std::int32_t y, const char* text, std::size_t size) = 0;
    virtual text_size text_extent(const char* text, std::size_t size) = 0;

    // A memory device sharing this device's objects and capabilities, holding a stock bitmap
    // until one is selected; null on failure. It must be destroyed before this device.
    virtual std::unique_ptr<device> create_compatible_dc() = 0;
    // Copies from `source` (a memory device of this device) onto this device. Destination in
    // this device's logical units, source in the source's. false on failure.
    virtual bool bit_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                         device& source, std::int32_t sx, std::int32_t sy) = 0;
    virtual bool stretch_blt(std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                             device& source, std::int32_t sx, std::int32_t sy, std::int32_t scx,
                             std::int32_t scy) = 0;
};

}  // namespace dolm

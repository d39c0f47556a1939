// The page printer: draws an interpreted document on a printer device, each document page into
// one cell of a grid of cells on the sheet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dolm/base/client.h"
#include "dolm/base/mul_div.h"
#include "dolm/base/records.h"
#include "dolm/platform/device.h"
#include "dolm/render/document_measure.h"
#include "dolm/render/document_printer.h"

namespace dolm {

// All lengths are twips (1/1440 inch) in logical units of the device; the mapping set after
// every start_page makes them so. One job per printer: it starts at begin_document (an empty
// document starts none) and ends at end_document; the destructor neither ends nor aborts it.
//
// Failures of the device raise windows_error naming the call ("StartDoc", "StartPage",
// "CreateFontIndirect", "SelectObject", "CreateFile", "ReadFile", "LoadImage",
// "CreateCompatibleDC", "BitBlt", "StretchBlt"), about the background image's file where it
// concerns one; whatever the failing step acquired (file, font, memory device, bitmap) is
// released. The job then stays open for the caller.
//
// REQUIRES: the device, the client and the layout outlive the printer; one thread.
class gdi_printer : public document_printer {
  public:
    // Computes the geometry from the device's printable area and the layout; issues no output.
    // A layout without room to print (no cells, margins as wide as the page or the cell, a fit
    // leaving characters or lines no size) raises std::runtime_error with a one-line text.
    gdi_printer(device& dc, client& c, const document_layout& layout);
    gdi_printer(const gdi_printer&) = delete;
    gdi_printer& operator=(const gdi_printer&) = delete;

    void begin_document() override;
    void begin_page(unsigned page) override;
    void begin_line(unsigned line) override;
    void end_line() override;
    void end_page() override;
    void end_document() override;
    void print_text(std::string_view text, const text_style& style) override;

    // When the text drawn so far ran past its cells (a line wider than a cell, a page longer):
    // a one-line warning with the widest line, the longest page, what a cell holds and the
    // -fit that holds it all; else empty. The drawing itself is never cut.
    std::string cut_text_warning() const;
    // When the document held a character no font has (drawn as a box): a one-line warning
    // naming the first one; else empty. Known once the document has ended.
    std::string missing_glyph_warning() const;

  private:
    void draw_text(std::string_view text, const text_style& style);
    void advance_cell();
    void start_sheet();
    void draw_bitmap(const bitmap_type& bitmap);
    // Draws `bitmap` from the local file `path`.
    void draw_bitmap_file(const bitmap_type& bitmap, const std::string& path);
    bool has_cell_bytes(std::string_view text) const;
    // The bytes of the cell-filling character at `at` of `text`, 0 for any other.
    std::size_t cell_size(std::string_view text, std::size_t at) const;
    // Draws bytes at (x, y) in a font made from `desc` and advances x by their extent.
    void draw_run(const font_desc& desc, const char* bytes, std::size_t size);

    device& dc_;                     // the printer device; owned by the caller
    client& client_;                 // resolves background image names to local files
    const document_layout& layout_;  // the command's layout
    std::int32_t cell_col_ = 0;      // current cell, from 0 at the left
    std::int32_t cell_row_ = 0;      // current cell, from 0 at the top
    bool sheet_open_ = false;        // start_page called and the sheet not yet ended
    std::int32_t page_width_ = 0;    // printable area
    std::int32_t page_height_ = 0;
    std::int32_t cell_width_ = 0;
    std::int32_t cell_height_ = 0;
    std::int32_t text_width_ = 0;  // a cell inside its margins
    std::int32_t text_height_ = 0;
    std::int32_t cell_char_width_ = 0;   // one character at 10 cpi, as used for fonts
    std::int32_t cell_line_height_ = 0;  // distance between baselines
    std::int32_t x_ = 0;                 // pen position in the current cell's text area
    std::int32_t y_ = 0;                 // baseline of the current line
    // Bytes whose characters in the device's code page fill their cell (frames, blocks).
    std::array<bool, 256> fills_cell_byte_{};
    bool page_has_cells_ = false;
    document_measure measure_{dc_.text_page()};  // the lines and pages drawn so far
    std::int64_t widest_shown_ = 0;              // where the text shown on any line ends
    bool utf8_ = false;           // UTF-8: characters of several bytes, frames among them
    char32_t missing_glyph_ = 0;  // the first character no font had, 0: none
};

}  // namespace dolm

// What a document needs of a cell: its widest line and its longest page, measured as a printer
// would draw them.
#pragma once

#include <cstdint>
#include <string_view>

#include "dolm/base/code_page.h"
#include "dolm/render/document_printer.h"

namespace dolm {

// A sink that draws nothing and measures. A line's width counts its characters in cells of 10
// characters per inch, each at its own pitch (a character at 17 cpi takes 10/17 of a cell); a
// page's length is the number of its last line that shows anything. Blanks at the end of a line
// show nothing and are not counted (underlined blanks are). The measure of the whole document is
// what -fit needs so that no page runs past its cell.
//
// REQUIRES: `page` outlives the measure.
class document_measure : public document_printer {
  public:
    // Text in `page`: a byte is a character of one cell, or, in UTF-8 (65001), the characters
    // take the cells terminals give them.
    explicit document_measure(const code_page& page = windows_1252());

    // The cells of `text` in `page`.
    static std::uint64_t cells(std::string_view text, const code_page& page);

    void begin_document() override {}
    void begin_page(unsigned page) override;
    void begin_line(unsigned line) override;
    void end_line() override {}
    void end_page() override {}
    void end_document() override {}
    void print_text(std::string_view text, const text_style& style) override;

    // The widest line so far in cells at 10 cpi, a part of a cell counted as a whole one.
    std::uint32_t widest_columns() const;
    // The deepest line that shows anything, on any page so far; 0 when none does.
    std::uint32_t longest_page() const { return deepest_; }
    // The units of one cell at 10 cpi: every pitch gives a whole number of them per character.
    static constexpr std::uint64_t units_per_column = 1020;

  private:
    const code_page& page_;
    std::uint64_t pen_ = 0;      // where the open line's next character goes, in units
    std::uint64_t ink_ = 0;      // where what the open line shows ends, in units
    std::uint64_t widest_ = 0;   // the widest ink_ of any line, in units
    std::uint32_t line_ = 0;     // the open line's number on its page
    std::uint32_t deepest_ = 0;  // the deepest line that showed anything
};

}  // namespace dolm

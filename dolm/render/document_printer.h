// The rendering interface between the print-stream interpreter and its sinks.
#pragma once

#include <cstdint>
#include <string_view>

namespace dolm {

struct text_style {
    std::int32_t cpi = 10;  // characters per inch: 10, 12, 15, 17 or 20
    std::uint32_t bold : 1 = 0;
    std::uint32_t underline : 1 = 0;
    std::uint32_t italic : 1 = 0;
};

// Calls always nest: begin_document, then per page begin_page, per line begin_line,
// print_text..., end_line; end_page; end_document. Nothing is called for an input without
// pages. The caller owns the sink.
class document_printer {
  public:
    virtual ~document_printer() = default;
    virtual void begin_document() = 0;
    virtual void begin_page(unsigned page) = 0;  // from 1, through the whole document
    virtual void begin_line(unsigned line) = 0;  // from 1 within the page
    virtual void end_line() = 0;
    virtual void end_page() = 0;
    virtual void end_document() = 0;
    // One run of one style on the open line. `text` and `style` are valid during the call only.
    virtual void print_text(std::string_view text, const text_style& style) = 0;
    // The interpreter has used all the input there is and is about to wait for more. A sink
    // that holds output back hands it over now, so its output keeps up with a slow input.
    virtual void input_waits() {}
};

}  // namespace dolm

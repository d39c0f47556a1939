// The sink that writes the structure of an interpreted document as XML.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>

#include "dolm/base/code_page.h"
#include "dolm/render/document_printer.h"

namespace dolm {

// Writes the elements to the stream in call order; never flushes the stream. Text is composed in a
// small buffer and handed to the stream at every page end, every 32 KiB and in the destructor, so
// the stream holds exactly what the calls so far produced whenever the document ends. The
// prologue comes from the constructor and "</document>" from the destructor, so a document
// interrupted by an error is still closed. A failed write marks the stream bad.
//
// Text bytes are written as they are and the declaration names the code page they are in, so a
// parser reads each byte as the character it is. The exceptions, which XML cannot hold as they
// are: the markup characters (as entities), control bytes (as U+FFFD) and bytes the page leaves
// undefined (as references to the C1 characters of the same numbers).
class xml_printer : public document_printer {
  public:
    explicit xml_printer(std::ostream& out, const code_page& page = windows_1252());
    ~xml_printer() override;
    xml_printer(const xml_printer&) = delete;
    xml_printer& operator=(const xml_printer&) = delete;

    void begin_document() override;
    void begin_page(unsigned page) override;
    void begin_line(unsigned line) override;
    void end_line() override;
    void end_page() override;
    void end_document() override;
    void print_text(std::string_view text, const text_style& style) override;

  private:
    void hand_over();
    void append_number(unsigned value);

    std::ostream& out_;
    std::string composed_;                  // written by the calls, not yet handed to the stream
    std::array<std::string, 32 * 8> tags_;  // opening text tags by pitch and attributes
    std::array<bool, 256> special_{};       // bytes written as entities or references
};

}  // namespace dolm

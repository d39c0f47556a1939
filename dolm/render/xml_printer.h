// The sink that writes the structure of an interpreted document as XML.
#pragma once

#include <iosfwd>

#include "dolm/render/document_printer.h"

namespace dolm {

// Writes everything straight to the stream in call order; never flushes, never checks the
// stream's state. The prologue is written by the constructor and "</document>" by the
// destructor, so a document interrupted by an error is still closed.
class xml_printer : public document_printer {
public:
    explicit xml_printer(std::ostream& out);
    ~xml_printer() override;
    xml_printer(const xml_printer&) = delete;
    xml_printer& operator=(const xml_printer&) = delete;

    void begin_document() override;
    void begin_page(unsigned page) override;
    void begin_line(unsigned line) override;
    void end_line() override;
    void end_page() override;
    void end_document() override;
    void print_text(const std::string& text, const text_style& style) override;

private:
    std::ostream& out_;
};

}  // namespace dolm

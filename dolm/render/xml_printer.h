// The sink that writes the structure of an interpreted document as XML.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "dolm/base/code_page.h"
#include "dolm/render/document_printer.h"

namespace dolm {

// What each byte of a text run is written as in XML, for one code page: the bytes that cannot
// stand as they are have a replacement (size 0 for the others).
struct xml_escapes {
    struct replacement {
        std::array<char, 8> text{};  // copied whole; the longest is "&#xFFFD;"
        std::uint8_t size = 0;
    };
    std::array<replacement, 256> bytes;
    bool high_bytes = false;  // some byte from 0x80 up has a replacement
    bool utf8 = false;        // UTF-8: 0xEF starts a character to look at (U+FFFE, U+FFFF)

    explicit xml_escapes(const code_page& page);
};

// Writes the elements to the stream in call order; never flushes the stream. Text is composed in
// a buffer and handed to the stream in large writes: whenever 256 KiB are composed, whenever the
// interpreter waits for input (so the output keeps up with a slow input), and in the destructor,
// so the stream holds exactly what the calls so far produced whenever the document ends. The
// prologue comes from the constructor and "</document>" from the destructor, so a document
// interrupted by an error is still closed. A failed write marks the stream bad.
//
// Text bytes are written as they are and the declaration names the code page they are in, so a
// parser reads each byte as the character it is. The exceptions, which XML cannot hold as they
// are: the markup characters (as entities), control bytes (as U+FFFD) and bytes the page leaves
// undefined (as references to the C1 characters of the same numbers). In UTF-8 the runs are
// well-formed (the interpreter made them so) and U+FFFE and U+FFFF become U+FFFD as well.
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
    void input_waits() override;

  private:
    // The opening tag of a text element for one pitch and attribute set.
    struct text_tag {
        std::int32_t cpi = 0;  // 0: not made yet
        std::uint8_t size = 0;
        std::array<char, 64> text;  // the longest: any int32 pitch and all three attributes
    };

    static void make_tag(text_tag& tag, const text_style& style);
    void append(const char* text, std::size_t size);
    void append_number(unsigned value);
    void write_long_text(std::string_view text);
    void hand_over_when_full();
    void hand_over();

    std::ostream& out_;
    std::unique_ptr<char[]> buffer_;
    char* end_;                          // composed text is [buffer_, end_)
    std::array<text_tag, 32 * 8> tags_;  // by pitch (its low five bits) and attributes
    xml_escapes escapes_;
};

}  // namespace dolm

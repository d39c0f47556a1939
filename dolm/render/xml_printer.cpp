#include "dolm/render/xml_printer.h"

#include <array>
#include <charconv>
#include <ostream>
#include <string_view>

namespace dolm {

namespace {

void write_number(std::ostream& out, unsigned value) {
    std::array<char, 16> digits;
    auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.write(digits.data(), result.ptr - digits.data());
}

void write(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The entity of a byte that must be escaped, or empty.
constexpr std::array<std::string_view, 256> entities = [] {
    std::array<std::string_view, 256> table{};
    table['"'] = "&quot;";
    table['&'] = "&amp;";
    table['\''] = "&apos;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    return table;
}();

}  // namespace

xml_printer::xml_printer(std::ostream& out) : out_(out) {
    write(out_, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<document>\n");
}

xml_printer::~xml_printer() {
    try {
        write(out_, "</document>\n");
    } catch (...) {
        // A stream that throws on write keeps its own error state; a destructor must not throw.
    }
}

void xml_printer::begin_document() {}

void xml_printer::begin_page(unsigned page) {
    write(out_, "  <page n=\"");
    write_number(out_, page);
    write(out_, "\">\n");
}

void xml_printer::begin_line(unsigned line) {
    write(out_, "    <line n=\"");
    write_number(out_, line);
    write(out_, "\">");
}

void xml_printer::end_line() {
    write(out_, "</line>\n");
}

void xml_printer::end_page() {
    write(out_, "  </page>\n");
}

void xml_printer::end_document() {}

void xml_printer::print_text(const std::string& text, const text_style& style) {
    write(out_, "<text cpi=\"");
    write_number(out_, static_cast<unsigned>(style.cpi));
    write(out_, "\"");
    if (style.bold) write(out_, " bold=\"yes\"");
    if (style.underline) write(out_, " underline=\"yes\"");
    if (style.italic) write(out_, " italic=\"yes\"");
    write(out_, ">");
    // Copy the run, replacing each special byte by its entity; an inserted entity is never
    // scanned again.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity = entities[static_cast<unsigned char>(text[i])];
        if (entity.empty()) continue;
        write(out_, std::string_view(text).substr(start, i - start));
        write(out_, entity);
        start = i + 1;
    }
    write(out_, std::string_view(text).substr(start));
    write(out_, "</text>");
}

}  // namespace dolm

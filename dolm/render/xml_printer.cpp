#include "dolm/render/xml_printer.h"

#include <array>
#include <charconv>
#include <ostream>

namespace dolm {

namespace {

// Text is handed to the stream once this much has been composed, at the end of every page, and
// when the printer is destroyed, so the stream receives exactly the bytes of the calls so far
// whenever the document ends, normally or by an error.
constexpr std::size_t hand_over_size = 32 * 1024;

// Appends what stands for a byte that cannot be written as it is: the five markup characters'
// entities; for a control byte, which XML 1.0 cannot hold at all, U+FFFD; for a byte the page's
// encoding leaves undefined (0x81, 0x8D, 0x8F, 0x90 and 0x9D in Windows-1252), a reference to the
// C1 character of the same number, which is what a Latin-1 reading gave it.
void append_replacement(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("&quot;");
            return;
        case '&':
            out.append("&amp;");
            return;
        case '\'':
            out.append("&apos;");
            return;
        case '<':
            out.append("&lt;");
            return;
        case '>':
            out.append("&gt;");
            return;
        default:
            break;
    }
    if (c < 0x20) {
        out.append("&#xFFFD;");
        return;
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    out.append("&#x");
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
    out.push_back(';');
}

}  // namespace

xml_printer::xml_printer(std::ostream& out, const code_page& page) : out_(out) {
    for (unsigned char c : {'"', '&', '\'', '<', '>'}) special_[c] = true;
    for (int c = 0; c < 0x20; ++c) special_[c] = true;
    for (int c = 0x80; c < 0x100; ++c) special_[c] = page.characters[c] == 0;
    composed_.reserve(hand_over_size + 4096);
    composed_.append("<?xml version=\"1.0\" encoding=\"");
    composed_.append(page.xml_encoding);
    composed_.append("\"?>\n<document>\n");
    hand_over();
}

xml_printer::~xml_printer() {
    try {
        composed_.append("</document>\n");
        hand_over();
    } catch (...) {
        // A stream that throws on write keeps its own error state; a destructor must not throw.
    }
}

void xml_printer::hand_over() {
    // Straight into the stream's buffer; a short write marks the stream bad, as
    // ostream::write would.
    std::streambuf* buffer = out_.rdbuf();
    const auto size = static_cast<std::streamsize>(composed_.size());
    bool written = false;
    try {
        written = buffer != nullptr && buffer->sputn(composed_.data(), size) == size;
    } catch (...) {
        composed_.clear();  // handed over once, whatever the stream did with it
        throw;
    }
    composed_.clear();
    if (!written) out_.setstate(std::ios::badbit);
}

void xml_printer::append_number(unsigned value) {
    std::array<char, 16> digits;
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    composed_.append(digits.data(), static_cast<std::size_t>(result.ptr - digits.data()));
}

void xml_printer::begin_document() {}

void xml_printer::begin_page(unsigned page) {
    composed_.append("  <page n=\"");
    append_number(page);
    composed_.append("\">\n");
}

void xml_printer::begin_line(unsigned line) {
    composed_.append("    <line n=\"");
    append_number(line);
    composed_.append("\">");
}

void xml_printer::end_line() {
    composed_.append("</line>\n");
    if (composed_.size() >= hand_over_size) hand_over();
}

void xml_printer::end_page() {
    composed_.append("  </page>\n");
    hand_over();
}

void xml_printer::end_document() {}

void xml_printer::print_text(std::string_view text, const text_style& style) {
    // The opening tag of each of the 5 pitches x 8 attribute sets, made on first use.
    std::string& tag = tags_[static_cast<std::size_t>(style.cpi & 31) * 8 + style.bold +
                             style.underline * 2u + style.italic * 4u];
    if (tag.empty()) {
        tag = "<text cpi=\"" + std::to_string(style.cpi) + "\"";
        if (style.bold) tag += " bold=\"yes\"";
        if (style.underline) tag += " underline=\"yes\"";
        if (style.italic) tag += " italic=\"yes\"";
        tag += '>';
    }
    composed_.append(tag);
    // Each special byte of the run is replaced; an inserted entity is never scanned again.
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char* plain = at;
        while (at < end && !special_[static_cast<unsigned char>(*at)]) ++at;
        composed_.append(plain, static_cast<std::size_t>(at - plain));
        if (at < end) append_replacement(composed_, static_cast<unsigned char>(*at++));
    }
    composed_.append("</text>");
    if (composed_.size() >= hand_over_size) hand_over();
}

}  // namespace dolm

// The XML reading of random documents, delivered in random pieces, against a reading written
// byte by byte straight from the rules: the interpreter's block-wise decoding and the printer's
// escaping must not depend on where blocks, pieces or 16-byte groups begin and end.
#include <cstdint>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace dolm {
namespace {

// The reading of `input`, one byte at a time, kept as plain as the rules it follows.
class reference_reader {
  public:
    std::string read(const std::string& input, unsigned lines_per_page) {
        out_ = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<document>\n";
        int state = 0;  // 0 normal, 1 after ESC, 'B' 'U' 'I' awaiting the switch digit
        for (std::size_t at = 0; at < input.size(); ++at) {
            const char c = input[at];
            if (state == 1) {
                state = escape(c);
                if (state == -1) state = 0, --at;  // unknown: read again as text
            } else if (state != 0) {
                if (c == '0' || c == '1') {
                    flush();
                    (state == 'B' ? bold_ : state == 'U' ? underline_ : italic_) = c == '1';
                } else {
                    pending_ += "???", --at;
                }
                state = 0;
            } else if (c == '\x1b') {
                state = 1;
            } else {
                normal(c, lines_per_page);
            }
        }
        close_page();
        return out_ + "</document>\n";
    }

  private:
    int escape(char c) {
        const std::string pitches = ":MPgQN";
        const int values[] = {12, 12, 10, 15, 17, 20};
        if (const auto i = pitches.find(c); i != std::string::npos)
            return flush(), cpi_ = values[i], 0;
        if (c == '@') return flush(), cpi_ = 10, bold_ = underline_ = italic_ = false, 0;
        if (c == 'E' || c == 'F') return flush(), bold_ = c == 'E', 0;
        if (c == 'B' || c == 'U' || c == 'I') return c;
        pending_ += "???";
        return -1;
    }
    void normal(char c, unsigned lines_per_page) {
        if (c == '\t') {
            open_line(), flush(), pending_.assign(8 - (column_ - 1) % 8, ' ');
        } else if (c == '\n') {
            open_line(), close_line();
            if (lines_per_page != 0 && line_ > lines_per_page) close_page();
        } else if (c == '\f') {
            open_page(), close_page();
        } else if (c == '\x0f') {
            if (cpi_ == 10 || cpi_ == 12) flush(), cpi_ = cpi_ == 10 ? 17 : 20;
        } else if (c == '\x12') {
            flush(), cpi_ = 10;
        } else if (c != '\r') {
            pending_ += c;
        }
    }
    // A text byte as the XML holds it: markup as entities, control bytes as U+FFFD, the bytes
    // Windows-1252 leaves undefined as references to the C1 characters.
    static std::string written(unsigned char c) {
        switch (c) {
            case '"':
                return "&quot;";
            case '&':
                return "&amp;";
            case '\'':
                return "&apos;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case 0x81:
            case 0x8D:
            case 0x8F:
            case 0x90:
            case 0x9D:
                return "&#x" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                       "0123456789ABCDEF"[c & 15] + ";";
        }
        return c < 0x20 ? "&#xFFFD;" : std::string(1, static_cast<char>(c));
    }
    void open_page() {
        if (page_ == 0) page_ = 1;
        if (line_ == 0) out_ += "  <page n=\"" + std::to_string(page_) + "\">\n", line_ = 1;
    }
    void open_line() {
        open_page();
        if (column_ == 0) out_ += "    <line n=\"" + std::to_string(line_) + "\">", column_ = 1;
    }
    void flush() {
        if (pending_.empty()) return;
        open_line();
        out_ += "<text cpi=\"" + std::to_string(cpi_) + "\"";
        if (bold_) out_ += " bold=\"yes\"";
        if (underline_) out_ += " underline=\"yes\"";
        if (italic_) out_ += " italic=\"yes\"";
        out_ += ">";
        for (char c : pending_) out_ += written(static_cast<unsigned char>(c));
        out_ += "</text>";
        column_ += static_cast<unsigned>(pending_.size());
        pending_.clear();
    }
    void close_line() {
        flush();
        if (column_ != 0) out_ += "</line>\n", ++line_, column_ = 0;
    }
    void close_page() {
        close_line();
        if (line_ != 0) out_ += "  </page>\n", ++page_, line_ = 0;
    }

    std::string out_, pending_;
    unsigned column_ = 0, line_ = 0, page_ = 0;
    int cpi_ = 10;
    bool bold_ = false, underline_ = false, italic_ = false;
};

// Delivers a text in the given pieces; the stream holds one piece at a time, so the interpreter
// waits between them.
class piece_buffer : public std::streambuf {
  public:
    piece_buffer(std::string text, std::vector<std::size_t> sizes)
        : text_(std::move(text)), sizes_(std::move(sizes)) {
        setg(text_.data(), text_.data(), text_.data());
    }

  protected:
    int_type underflow() override {
        std::size_t at = static_cast<std::size_t>(egptr() - text_.data());
        if (at == text_.size()) return traits_type::eof();
        const std::size_t size = next_ < sizes_.size() ? sizes_[next_++] : text_.size();
        setg(text_.data() + at, text_.data() + at,
             text_.data() + std::min(at + size, text_.size()));
        return traits_type::to_int_type(*gptr());
    }

  private:
    std::string text_;
    std::vector<std::size_t> sizes_;
    std::size_t next_ = 0;
};

TEST(InterpreterBlocks, RandomDocumentsInRandomPiecesReadAsByteByByte) {
    // Control codes, the bytes that follow ESC, the five escaped characters and plain text.
    const std::string alphabet =
        "\t\n\f\r\x0f\x12\x1b\x1b\x1b"
        ":MPgQN@EFBUI01x\"&'<>aaaaaaaabbbbbbbb    \xe8\x81\x9d\x01";
    std::mt19937 random(28);
    for (int n = 0; n < 20000; ++n) {
        // Mostly short documents, some long enough to span many 16- and 64-byte groups; dense
        // with codes, or with plain stretches of up to 70 bytes between them.
        const std::size_t size = n % 10 == 0 ? random() % 4000 : random() % 200;
        const std::size_t stretch = n % 3 == 0 ? 0 : n % 3 == 1 ? 8 : 71;
        std::string input;
        while (input.size() < size) {
            input.append(stretch == 0 ? 0 : random() % stretch, 'p');
            input += alphabet[random() % alphabet.size()];
        }
        std::vector<std::size_t> pieces;
        for (std::size_t i = 0; i < input.size(); i += pieces.back())
            pieces.push_back(1 + random() % (n % 4 == 0 ? 3 : 300));
        const unsigned lines_per_page = std::vector<unsigned>{0, 1, 2, 66}[random() % 4];

        piece_buffer buffer(input, pieces);
        std::istream in(&buffer);
        std::ostringstream out;
        {
            xml_printer printer(out);
            interpret(printer, in, lines_per_page);
        }
        ASSERT_EQ(out.str(), reference_reader().read(input, lines_per_page))
            << "document " << n << " of " << input.size() << " bytes";
    }
}

TEST(InterpreterBlocks, LongRunsEscapedInPiecesReadAsByteByByte) {
    // Runs longer than the pieces the printer escapes at a time, with special bytes on and next
    // to the pieces' edges, and a run that is all entities (six times its size).
    std::string edges(70000, 'r');
    for (std::size_t edge = 16384; edge < edges.size(); edge += 16384) {
        edges[edge - 1] = '<', edges[edge] = '&', edges[edge + 1] = '"';
    }
    for (const std::string& input : {edges, std::string(300000, '\'') + "\n" + edges}) {
        std::istringstream in(input);
        std::ostringstream out;
        {
            xml_printer printer(out);
            interpret(printer, in, 66);
        }
        EXPECT_EQ(out.str(), reference_reader().read(input, 66));
    }
}

}  // namespace
}  // namespace dolm

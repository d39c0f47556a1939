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

#include "dolm/base/utf8.h"
#include "dolm/render/interpreter.h"
#include "dolm/render/xml_printer.h"

namespace dolm {
namespace {

// The characters of `input`: its bytes, or in UTF-8 its characters with U+FFFD for each
// ill-formed part, and without the byte order mark a document starts with.
std::vector<std::string> characters(const std::string& input, bool utf8, bool document = false) {
    std::vector<std::string> out;
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const unsigned char* const end = p + input.size();
    if (utf8 && document && input.starts_with(byte_order_mark)) p += 3;
    while (p < end) {
        const utf8_char u = utf8 ? decode_utf8(p, end) : utf8_char{*p, 1, true, false};
        out.push_back(u.valid ? std::string(reinterpret_cast<const char*>(p), u.size)
                              : std::string(replacement_utf8));
        p += u.size;
    }
    return out;
}

// The reading of `input`, one character at a time, kept as plain as the rules it follows.
class reference_reader {
  public:
    explicit reference_reader(bool utf8 = false) : utf8_(utf8) {}

    std::string read(const std::string& input, unsigned lines_per_page) {
        out_ = std::string("<?xml version=\"1.0\" encoding=\"") +
               (utf8_ ? "UTF-8" : "windows-1252") + "\"?>\n<document>\n";
        int state = 0;  // 0 normal, 1 after ESC, 'B' 'U' 'I' awaiting the switch digit
        const std::vector<std::string> units = characters(input, utf8_, true);
        for (std::size_t at = 0; at < units.size(); ++at) {
            // A character of several bytes is text, and no code or switch digit.
            if (units[at].size() > 1) {
                if (state != 0) pending_ += "???", pending_cells_ += 3;
                state = 0;
                pending_ += units[at];
                pending_cells_ += static_cast<unsigned>(utf8_cells(units[at]));
                continue;
            }
            const char c = units[at][0];
            if (state == 1) {
                state = escape(c);
                if (state == -1) state = 0, --at;  // unknown: read again as text
            } else if (state != 0) {
                if (c == '0' || c == '1') {
                    flush();
                    (state == 'B' ? bold_ : state == 'U' ? underline_ : italic_) = c == '1';
                } else {
                    pending_ += "???", pending_cells_ += 3, --at;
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
        pending_ += "???", pending_cells_ += 3;
        return -1;
    }
    void normal(char c, unsigned lines_per_page) {
        if (c == '\t') {
            open_line(), flush(), pending_.assign(8 - (column_ - 1) % 8, ' ');
            pending_cells_ = static_cast<unsigned>(pending_.size());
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
            pending_ += c, ++pending_cells_;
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
        for (const std::string& u : characters(pending_, utf8_)) {
            // In UTF-8, characters stand as they are but U+FFFE and U+FFFF.
            if (u.size() > 1)
                out_ += u == "\xEF\xBF\xBE" || u == "\xEF\xBF\xBF" ? "&#xFFFD;" : u;
            else
                out_ += written(static_cast<unsigned char>(u[0]));
        }
        out_ += "</text>";
        column_ += pending_cells_;
        pending_.clear();
        pending_cells_ = 0;
    }
    void close_line() {
        flush();
        if (column_ != 0) out_ += "</line>\n", ++line_, column_ = 0;
    }
    void close_page() {
        close_line();
        if (line_ != 0) out_ += "  </page>\n", ++page_, line_ = 0;
    }

    bool utf8_;
    std::string out_, pending_;
    unsigned pending_cells_ = 0;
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

// Document `n` read from random pieces (of 1 to 3 bytes for every fourth document), at a random
// page length, against the reference reading.
testing::AssertionResult reads_as_reference(const std::string& input, std::mt19937& random, int n,
                                            const code_page& page) {
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < input.size(); i += pieces.back())
        pieces.push_back(1 + random() % (n % 4 == 0 ? 3 : 300));
    const unsigned lines_per_page = std::vector<unsigned>{0, 1, 2, 66}[random() % 4];
    piece_buffer buffer(input, pieces);
    std::istream in(&buffer);
    std::ostringstream out;
    {
        xml_printer printer(out, page);
        interpret(printer, in, lines_per_page, page);
    }
    const std::string expected = reference_reader(page.utf8).read(input, lines_per_page);
    if (out.str() == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "document " << n << " of " << input.size() << " bytes reads\n"
           << out.str() << "\nnot\n"
           << expected;
}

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
        ASSERT_TRUE(reads_as_reference(input, random, n, windows_1252()));
    }
}

// The same in UTF-8: characters of one to four bytes, wide ones, marks, ill-formed parts, the
// two characters XML cannot hold and byte order marks, cut anywhere by the pieces, with the
// codes between them. Tab stops count cells.
TEST(InterpreterBlocks, Utf8DocumentsInRandomPiecesReadCharacterByCharacter) {
    const std::vector<std::string> alphabet = {"\t",
                                               "\n",
                                               "\f",
                                               "\r",
                                               "\x0f",
                                               "\x12",
                                               "\x1b",
                                               "\x1b",
                                               "E",
                                               "B",
                                               "1",
                                               "x",
                                               "<",
                                               "&",
                                               "a",
                                               "a",
                                               "a",
                                               "\xC3\xA9",
                                               "\xE2\x94\x80",
                                               "\xE4\xB8\xAD",
                                               "\xCC\x81",
                                               "\xF0\x9F\x98\x80",
                                               "\xEF\xBC\xA1",
                                               "\xEF\xBF\xBE",
                                               "\xEF\xBB\xBF",
                                               "\xE2\x94",
                                               "\x80",
                                               "\xF0\x9F",
                                               "\xED\xA0\x80",
                                               "\xC0\xAF",
                                               "\xFF",
                                               "\xF4\x90\x80\x80",
                                               "\x01"};
    const code_page& page = *find_code_page("65001");
    std::mt19937 random(29);
    for (int n = 0; n < 20000; ++n) {
        const std::size_t size = n % 10 == 0 ? random() % 4000 : random() % 200;
        std::string input = n % 5 == 0 ? std::string(byte_order_mark) : "";
        while (input.size() < size) {
            input.append(n % 2 == 0 ? 0 : random() % 20, 'p');
            input += alphabet[random() % alphabet.size()];
        }
        ASSERT_TRUE(reads_as_reference(input, random, n, page));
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

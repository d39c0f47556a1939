// The print-stream interpreter: which sink calls a byte sequence produces.
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dolm/render/interpreter.h"

namespace dolm {
namespace {

// Records sink calls as a compact text: D( P1 L1 [10:abc] ) )... with style flags b/u/i.
class recording_sink : public document_printer {
  public:
    std::string log;
    void begin_document() override { log += "D("; }
    void begin_page(unsigned page) override { log += " P" + std::to_string(page); }
    void begin_line(unsigned line) override { log += " L" + std::to_string(line); }
    void end_line() override { log += " /L"; }
    void end_page() override { log += " /P"; }
    void end_document() override { log += " )"; }
    void print_text(std::string_view text, const text_style& style) override {
        log += " [" + std::to_string(style.cpi);
        if (style.bold) log += "b";
        if (style.underline) log += "u";
        if (style.italic) log += "i";
        log += ":" + std::string(text) + "]";
    }
};

std::string events(const std::string& input, unsigned lines_per_page = 66,
                   const code_page& page = windows_1252()) {
    std::istringstream in(input);
    recording_sink sink;
    interpret(sink, in, lines_per_page, page);
    return sink.log;
}

std::string lines(int count, const std::string& each = "x\n") {
    std::string s;
    for (int i = 0; i < count; ++i) s += each;
    return s;
}

struct event_case {
    const char* why;
    std::string input;
    unsigned lines_per_page;
    std::string expected;
};

TEST(Interpreter, EventSequences) {
    const std::string esc = "\x1b";
    const event_case cases[] = {
        {"empty input calls nothing", "", 66, ""},
        {"text without a line feed is one line", "abc", 66, "D( P1 L1 [10:abc] /L /P )"},
        {"the worked example", "Total\nSum " + esc + "E12\n", 66,
         "D( P1 L1 [10:Total] /L L2 [10:Sum ] [10b:12] /L /P )"},
        {"form feed first gives an empty page", "\f", 66, "D( P1 /P )"},
        {"LF then FF: one empty line, then the page ends", "\n\f", 66, "D( P1 L1 /L /P )"},
        {"FF after an LF adds no blank line", "a\n\fb", 66,
         "D( P1 L1 [10:a] /L /P P2 L1 [10:b] /L /P )"},
        {"two FFs: the second is an empty page", "a\f\f", 66, "D( P1 L1 [10:a] /L /P P2 /P )"},
        {"CR leaves no trace", "a\r\nb", 66, "D( P1 L1 [10:a] /L L2 [10:b] /L /P )"},
        {"a lone CR does not open a line", "\r", 66, ""},
        {"tab at line start gives 8 spaces", "\tx", 66, "D( P1 L1 [10:        x] /L /P )"},
        {"abc then tab gives 5 spaces", "abc\tx", 66, "D( P1 L1 [10:abc] [10:     x] /L /P )"},
        {"two tabs after ab: 6 then 8 spaces", "ab\t\tx", 66,
         "D( P1 L1 [10:ab] [10:      ] [10:        x] /L /P )"},
        {"pitch does not move tab stops", esc + "gabc\t" + esc + "Px", 66,
         "D( P1 L1 [15:abc] [15:     ] [10:x] /L /P )"},
        {"tab spaces then a style change make their own run", "a\t" + esc + "Eb", 66,
         "D( P1 L1 [10:a] [10:       ] [10b:b] /L /P )"},
        {"a trailing tab opens the line and ends with its spaces", "\t", 66,
         "D( P1 L1 [10:        ] /L /P )"},
        {"ESC x shows ??? then x", esc + "x", 66, "D( P1 L1 [10:???x] /L /P )"},
        {"ESC LF shows ??? then ends the line", esc + "\n", 66, "D( P1 L1 [10:???] /L /P )"},
        {"ESC ESC E: ??? then bold", esc + esc + "Ea", 66, "D( P1 L1 [10:???] [10b:a] /L /P )"},
        {"ESC U 2: ??? then 2, underline unchanged", esc + "U2a", 66,
         "D( P1 L1 [10:???2a] /L /P )"},
        {"ESC as the last byte emits nothing", "a" + esc, 66, "D( P1 L1 [10:a] /L /P )"},
        {"a switch waiting at the end is dropped", "a" + esc + "B", 66, "D( P1 L1 [10:a] /L /P )"},
        {"a redundant bold still ends a run", "a" + esc + "Eb" + esc + "Ec", 66,
         "D( P1 L1 [10:a] [10b:b] [10b:c] /L /P )"},
        {"switches on and off",
         esc + "B1a" + esc + "U1b" + esc + "I1c" + esc + "B0d" + esc + "U0" + esc + "I0e", 66,
         "D( P1 L1 [10b:a] [10bu:b] [10bui:c] [10ui:d] [10:e] /L /P )"},
        {"SI at 10 gives 17, DC2 back to 10",
         "a\x0f"
         "b\x12"
         "c",
         66, "D( P1 L1 [10:a] [17:b] [10:c] /L /P )"},
        {"SI at 12 gives 20",
         esc + "Ma\x0f"
               "b",
         66, "D( P1 L1 [12:a] [20:b] /L /P )"},
        {"SI at 15 changes nothing and splits nothing",
         esc + "ga\x0f"
               "b",
         66, "D( P1 L1 [15:ab] /L /P )"},
        {"ESC : is 12, Q is 17, N is 20", esc + ":a" + esc + "Qb" + esc + "Nc", 66,
         "D( P1 L1 [12:a] [17:b] [20:c] /L /P )"},
        {"ESC @ resets pitch and attributes", esc + "M" + esc + "E" + esc + "U1a" + esc + "@b", 66,
         "D( P1 L1 [12bu:a] [10:b] /L /P )"},
        {"a style command alone opens nothing", esc + "E" + esc + "P", 66, ""},
        {"bytes 0x00, 0x08 and 0xE8 pass through", std::string("a\0\x08\xe8", 4), 66,
         "D( P1 L1 [10:" + std::string("a\0\x08\xe8", 4) + "] /L /P )"},
        {"control bytes found past 16-byte blocks of low non-control bytes",
         std::string(39, '\x01') + "\tX" + std::string(20, 'y') +
             "\x1b"
             "E" +
             std::string(17, '\x02') + "\n",
         66,
         "D( P1 L1 [10:" + std::string(39, '\x01') + "] [10: X" + std::string(20, 'y') +
             "] [10b:" + std::string(17, '\x02') + "] /L /P )"},
        {"lines_per_page 2: the third line opens page 2", "a\nb\nc\n", 2,
         "D( P1 L1 [10:a] /L L2 [10:b] /L /P P2 L1 [10:c] /L /P )"},
        {"lines_per_page 0: only FF ends a page", "a\nb\nc\n\fd", 0,
         "D( P1 L1 [10:a] /L L2 [10:b] /L L3 [10:c] /L /P P2 L1 [10:d] /L /P )"},
    };
    for (const event_case& c : cases) {
        EXPECT_EQ(events(c.input, c.lines_per_page), c.expected) << c.why;
    }
}

// UTF-8: columns count cells, ill-formed parts reach the sink as U+FFFD, a byte order mark is
// skipped at the start only, and the codes keep their meaning between any characters.
TEST(Interpreter, Utf8Runs) {
    const std::string esc = "\x1b", fffd = "\xEF\xBF\xBD";
    const std::string e_grave = "\xC3\xA8", frame = "\xE2\x94\x80", zhong = "\xE4\xB8\xAD";
    const std::string acute = "\xCC\x81", bom = "\xEF\xBB\xBF";
    const struct {
        const char* why;
        std::string input, expected;
    } cases[] = {
        {"one cell per character: the tab after three of them pads 5", e_grave + frame + "a\tx",
         "D( P1 L1 [10:" + e_grave + frame + "a] [10:     x] /L /P )"},
        {"a wide character takes two cells", zhong + zhong + "\tx",
         "D( P1 L1 [10:" + zhong + zhong + "] [10:    x] /L /P )"},
        {"a combining mark takes none: it joins the cell before it", "e" + acute + "\tx",
         "D( P1 L1 [10:e" + acute + "] [10:       x] /L /P )"},
        {"each ill-formed part is one U+FFFD of one cell",
         "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41\tx",
         "D( P1 L1 [10:" + fffd + fffd + fffd + fffd + "A] [10:   x] /L /P )"},
        {"a byte order mark at the start is skipped", bom + "a", "D( P1 L1 [10:a] /L /P )"},
        {"a mark alone is an empty document", bom, ""},
        {"elsewhere it is a character of no width", "a" + bom + "\tx",
         "D( P1 L1 [10:a" + bom + "] [10:       x] /L /P )"},
        {"the start of a mark and the end of the input", "\xEF\xBB",
         "D( P1 L1 [10:" + fffd + "] /L /P )"},
        {"codes between characters", e_grave + esc + "E" + frame + "\n" + zhong,
         "D( P1 L1 [10:" + e_grave + "] [10b:" + frame + "] /L L2 [10b:" + zhong + "] /L /P )"},
        {"a code ends a cut character", "\xE2\x94\n" + frame,
         "D( P1 L1 [10:" + fffd + "] /L L2 [10:" + frame + "] /L /P )"},
        {"a character after ESC is an unknown escape, then text", esc + e_grave + "\tx",
         "D( P1 L1 [10:???" + e_grave + "] [10:    x] /L /P )"},
        {"a carriage return inside a character cuts it", "\xE2\r\x94\x80",
         "D( P1 L1 [10:" + fffd + fffd + fffd + "] /L /P )"},
    };
    const code_page& utf8 = *find_code_page("65001");
    for (const auto& c : cases) EXPECT_EQ(events(c.input, 66, utf8), c.expected) << c.why;
    // The default page reads the same bytes one by one.
    EXPECT_EQ(events(bom + "a"), "D( P1 L1 [10:" + bom + "a] /L /P )");
}

TEST(Interpreter, SixtySixLinesFillOnePage) {
    // Exactly 66 lines: one page, no second. 67: page 2 from line 1. 66 + FF: empty page 2.
    std::string page1 = "D( P1";
    for (int i = 1; i <= 66; ++i) page1 += " L" + std::to_string(i) + " [10:x] /L";
    page1 += " /P";
    EXPECT_EQ(events(lines(66)), page1 + " )");
    EXPECT_EQ(events(lines(67)), page1 + " P2 L1 [10:x] /L /P )");
    EXPECT_EQ(events(lines(66) + "\f"), page1 + " P2 /P )");
}

TEST(Interpreter, StateIsRebuiltForEveryCall) {
    std::istringstream first(
        "\x1b"
        "E\x1bMabc\n\x1b");
    std::istringstream second("def");
    recording_sink a, b;
    interpret(a, first, 66);
    interpret(b, second, 66);
    EXPECT_EQ(b.log, "D( P1 L1 [10:def] /L /P )");
}

TEST(Interpreter, HugeLineIsHandedOverInBoundedRuns) {
    // A document without line ends must not be held whole: runs of one style arrive in pieces
    // that together are the whole text, also when the text is made of unknown escapes.
    struct row {
        const char* why;
        std::string input;
        std::size_t total;  // bytes of all runs together
    };
    const std::size_t n = 5u << 20;
    std::string switches;  // ESC B waits for a digit; the next ESC is not one
    while (switches.size() < n)
        switches +=
            "\x1b"
            "B";
    const row rows[] = {
        {"plain text", std::string(n, 'q'), n},
        // Every ESC after the first ends an unknown sequence ("???") and starts the next one.
        {"only ESC bytes", std::string(n, '\x1b'), 3 * (n - 1)},
        {"switches without digits", switches, 3 * (n / 2 - 1)},
    };
    for (const row& r : rows) {
        std::istringstream in(r.input);

        struct measuring_sink : recording_sink {
            std::size_t longest = 0, total = 0, runs = 0;
            void print_text(std::string_view text, const text_style&) override {
                longest = std::max(longest, text.size());
                total += text.size();
                ++runs;
            }
        } sink;
        interpret(sink, in, 66);
        EXPECT_EQ(sink.total, r.total) << r.why;
        EXPECT_LE(sink.longest, std::size_t{1} << 20) << r.why;
        EXPECT_GT(sink.runs, 1u) << r.why;
    }
}

TEST(Interpreter, SinkErrorsPropagateAndLeaveNoHalfState) {
    struct failing_sink : recording_sink {
        void begin_line(unsigned) override { throw std::runtime_error("sink failed"); }
    } failing;
    std::istringstream in("abc\n");
    EXPECT_THROW(interpret(failing, in, 66), std::runtime_error);
    std::istringstream again("x");
    recording_sink sink;
    interpret(sink, again, 66);
    EXPECT_EQ(sink.log, "D( P1 L1 [10:x] /L /P )");
}

TEST(Interpreter, StreamWithoutBufferCountsAsEmpty) {
    std::istream in(nullptr);
    recording_sink sink;
    interpret(sink, in, 66);
    EXPECT_EQ(sink.log, "");
}

}  // namespace
}  // namespace dolm

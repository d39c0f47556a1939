// The code page setting of the built dolm: refused values, the XML reading, the PDF; UTF-8.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/dos_reports.h"
#include "tests/support/frame_check.h"
#include "tests/support/pdf_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::process_options;
using test_support::process_result;
using test_support::run_process;

process_result dolm_with_page(const std::string& page, const std::vector<std::string>& args,
                              const std::string& input = "") {
    std::vector<std::string> argv{test_support::dolm_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    process_options options;
    options.input = input;
    options.env["DOLM_CODEPAGE"] = page;
    options.timeout = std::chrono::milliseconds(20000);
    return run_process(argv, options);
}

// An unknown page stops every command that draws or serves before it opens a file, starts a job
// or listens.
TEST(DolmCodePage, UnknownValuesAreRefusedBeforeAnything) {
    test_support::temp_dir dir;
    const std::string expected =
        "DOLM_CODEPAGE non valida: \"%\" (valori ammessi: 1252, 437, 850, 852, 858, 866, 65001, "
        "utf-8)\n";
    for (const std::string value : {"850x", "1251", "cp437", "utf8"}) {
        std::string line = expected;
        line.replace(line.find('%'), 1, value);
        const struct {
            std::vector<std::string> args;
            std::string file;  // must not exist afterwards
        } commands[] = {
            {{"-xml", dir.file("out.xml")}, dir.file("out.xml")},
            {{"-prn", "pdf:" + dir.file("out.pdf")}, dir.file("out.pdf")},
            {{"-console", "127.0.0.1:1"}, ""},
        };
        for (const auto& c : commands) {
            process_result r = dolm_with_page(value, c.args, "abc\n");
            EXPECT_EQ(r.exit_code, 1) << value << ' ' << c.args[0];
            EXPECT_EQ(r.err, line) << c.args[0];
            EXPECT_EQ(r.out, "") << c.args[0];
            if (!c.file.empty()) {
                EXPECT_FALSE(std::filesystem::exists(c.file)) << c.file;
            }
        }
    }
    // Commands that draw nothing do not look at it.
    process_result r = dolm_with_page("bogus", {"-help", "xml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The XML reading keeps the document's bytes; only the declaration names the page, so that an
// XML parser reads the characters right. Without the setting (or with 1252) nothing changes.
TEST(DolmCodePage, XmlDeclarationNamesThePage) {
    // Box-drawing bytes of the DOS pages, an accent, a control byte and an escaped character.
    const std::string input =
        "\xC9\xCD\xBB \x82t\x82 & \x01\n\x1B"
        "E\xB3\xDB\xB0\n";
    process_result reference = dolm_with_page("", {"-xml"}, input);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    const std::string declaration_1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n";
    ASSERT_EQ(reference.out.rfind(declaration_1252, 0), 0u) << reference.out;
    const std::string rest = reference.out.substr(declaration_1252.size());
    EXPECT_NE(rest.find("<text cpi=\"10\">\xC9\xCD\xBB \x82t\x82 &amp; &#xFFFD;</text>"),
              std::string::npos)
        << rest;

    const struct {
        const char* page;
        const char* encoding;
    } cases[] = {{"1252", "windows-1252"}, {"437", "IBM437"}, {"850", "IBM850"},
                 {"852", "IBM852"},        {"858", "IBM858"}, {"866", "IBM866"}};
    for (const auto& c : cases) {
        process_result r = dolm_with_page(c.page, {"-xml"}, input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out,
                  std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n" + rest)
            << c.page;
    }
}

// Reads the XML readings named on its command line as an XML parser does (Python's expat, which
// decodes by the declaration), and checks the text of each line "HH=c" against the character
// Python's own codec gives byte HH in Windows-1252: control bytes, which XML cannot hold, read
// as U+FFFD, bytes the page leaves undefined as the C1 character of that number.
constexpr const char* check_1252_script = R"py(
import sys, xml.etree.ElementTree as tree
def expected(byte):
    if byte < 0x20:
        return "\ufffd"
    try:
        return bytes([byte]).decode("cp1252")
    except UnicodeDecodeError:
        return chr(byte)
seen = 0
for path in sys.argv[1:]:
    for line in tree.parse(path).getroot().iter("line"):
        text = "".join(run.text or "" for run in line.iter("text"))
        byte = int(text[:2], 16)
        if text != "%02X=%s" % (byte, expected(byte)):
            sys.exit("%s: byte %02X reads as %r" % (path, byte, text))
        seen += 1
print(seen)
)py";

// Every byte a document can hold as text reads, through xmllint and through Python's parser, as
// the Windows-1252 character it is (the euro sign, the curly quotes).
TEST(DolmCodePage, XmlReadsAsWindows1252ForEveryByte) {
    test_support::temp_dir dir;
    std::string document;
    int text_bytes = 0;
    for (int b = 0; b < 256; ++b) {
        // The control codes the interpreter acts on are no text.
        if (b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x0F || b == 0x12 || b == 0x1B)
            continue;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X=", b);
        document += hex + std::string(1, static_cast<char>(b)) + "\n";
        ++text_bytes;
    }
    const process_result r = dolm_with_page("", {"-xml", dir.file("out.xml")}, document);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test_support::read_file(dir.file("out.xml"))
                  .rfind("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", 0),
              0u);
    // xmllint reads it (no error) and re-encodes it in UTF-8, which Python then checks too.
    const process_result lint = run_process({"/usr/bin/xmllint", "--encode", "UTF-8", "--output",
                                             dir.file("utf8.xml"), dir.file("out.xml")});
    ASSERT_EQ(lint.exit_code, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
    const process_result check = run_process(
        {"/usr/bin/python3", "-c", check_1252_script, dir.file("out.xml"), dir.file("utf8.xml")});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(check.out, std::to_string(2 * text_bytes) + "\n");
}

std::string tool(const std::vector<std::string>& argv) {
    const process_result r = run_process(argv);
    EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
    return r.out;
}

// Prints `document` into a PDF with the page set; returns the PDF's path.
std::string print_pdf(test_support::temp_dir& dir, const std::string& page,
                      const std::string& document, const std::string& name = "out") {
    const std::string pdf = dir.file(name + ".pdf");
    test_support::write_file(dir.file(name + ".prn"), document);
    process_result r = dolm_with_page(page, {"-prn", "pdf:" + pdf, "-f", dir.file(name + ".prn")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    test_support::expect_clean_pdf(pdf);
    return pdf;
}

// Each page's bytes come out of the PDF as that page's characters: accents, letters of other
// scripts, frame pieces, blocks and shades, mixed on one line. Control codes keep their effect
// (ESC E bold, SI condensed) and draw nothing.
TEST(DolmCodePage, PdfTextIsThePagesCharacters) {
    test_support::temp_dir dir;
    const struct {
        const char* page;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"1252", "A\x80\xC4\xE8\xDB\xB3", "A€ÄèÛ³"},
        {"437", "\x82\x9B\xB3\xC4\xC9\xDB\xB0\xE1 x\xBA\xCDy", "é¢│─╔█░ß x║═y"},
        {"850", "f\x81r \x84\x94\xE1 \x9B\xD5 \xC9\xCD\xBB\xB3\xDF", "für äöß øı ╔═╗│▀"},
        {"852", "\x9F\xA7\xD8\xE7\xFD \xDA\xC4\xBF\xB2", "čžěšř ┌─┐▓"},
        {"858", "\xD5 \x81\x94 \xC4\xC5", "€ üö ─┼"},
        {"866", "\x80\xAF\xE0\xF0\xFC \xC4\xDB\xB1", "АпрЁ№ ─█▒"},
        {"437",
         "\x1B"
         "E\xDA\xC4\x0F\xC4\xBF\x12",
         "┌──┐"},
    };
    for (const auto& c : cases) {
        const std::string pdf = print_pdf(dir, c.page, c.bytes + "\n");
        EXPECT_EQ(tool({"/usr/bin/pdftotext", pdf, "-"}), c.text + "\n\n\f") << c.page;
    }
}

// Without the setting, and with 1252, the output is what it always was, byte for byte.
TEST(DolmCodePage, DefaultIsWindows1252ByteForByte) {
    test_support::temp_dir dir;
    const std::string document = "Totale \x80 5\n\xC9\xCD\xBB\xB3 \xE8\n";
    const std::string unset = test_support::read_file(print_pdf(dir, "", document, "unset"));
    const std::string set = test_support::read_file(print_pdf(dir, "1252", document, "set"));
    EXPECT_FALSE(unset.empty());
    EXPECT_EQ(unset, set);
    EXPECT_EQ(unset.find("DejaVu"), std::string::npos);
}

// A box of code page 437 bytes at 10, 12 and 17 cpi, single and double lines: rasterised, each
// side runs unbroken from cell to cell and line to line.
TEST(DolmCodePage, FramesJoinAtEveryPitch) {
    test_support::temp_dir dir;
    const struct {
        const char* pitch;  // the escape sequence or control code that sets it
        bool doubled;
    } cases[] = {{"\x1BP", false}, {"\x1BM", false}, {"\x0F", false},
                 {"\x1BP", true},  {"\x1BM", true},  {"\x0F", true}};
    std::string document;
    for (const auto& c : cases) {
        const char* corners = c.doubled ? "\xC9\xBB\xC8\xBC" : "\xDA\xBF\xC0\xD9";
        const char across = c.doubled ? '\xCD' : '\xC4';
        const char down = c.doubled ? '\xBA' : '\xB3';
        document +=
            std::string("\x12") + c.pitch + corners[0] + std::string(8, across) + corners[1] + "\n";
        for (int i = 0; i < 4; ++i) document += down + std::string(8, ' ') + down + "\n";
        document += corners[2] + std::string(8, across) + corners[3] + "\n\f";
    }
    const std::string pdf = print_pdf(dir, "437", document);
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const std::string page = std::to_string(n + 1);
        tool({"/usr/bin/pdftoppm", "-r", "200", "-gray", "-singlefile", "-f", page, "-l", page, pdf,
              dir.file("page")});
        const test_support::frame_runs runs = test_support::measure_frame(
            test_support::read_pgm(test_support::read_file(dir.file("page.pgm"))));
        EXPECT_GT(runs.box_height, 150) << page;
        EXPECT_TRUE(test_support::frame_is_closed(runs))
            << "page " << page << ": " << test_support::describe(runs);
    }
}

// The DOS reports of the corpus print with their frames and accents.
TEST(DolmCodePage, DosReportsPrintWithFramesAndAccents) {
    test_support::temp_dir dir;
    for (const test_support::dos_report& c : test_support::dos_reports()) {
        const std::string document =
            test_support::read_file(test_support::source_dir() + "/tests/data/codepage/" + c.file);
        const std::string text =
            tool({"/usr/bin/pdftotext", print_pdf(dir, c.page, document), "-"});
        for (const std::string& piece : c.expected)
            EXPECT_NE(text.find(piece), std::string::npos) << c.file << ": " << piece;
    }
}

// `text` converted from the encoding `from` (iconv's name) to `to`.
std::string convert(const std::string& text, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    char* at = out.data();
    std::size_t in_left = text.size(), out_left = out.size();
    const std::size_t result = iconv(cd, &in, &in_left, &at, &out_left);
    iconv_close(cd);
    EXPECT_NE(result, static_cast<std::size_t>(-1)) << "iconv " << from << " to " << to;
    out.resize(out.size() - out_left);
    return out;
}

// Prints `document` into a PDF with the page set, keeping what dolm said on standard error.
std::string print_pdf_err(test_support::temp_dir& dir, const std::string& page,
                          const std::string& document, const std::string& name, std::string* err) {
    const std::string pdf = dir.file(name + ".pdf");
    test_support::write_file(dir.file(name + ".prn"), document);
    const process_result r =
        dolm_with_page(page, {"-prn", "pdf:" + pdf, "-f", dir.file(name + ".prn")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (err != nullptr) *err = r.err;
    test_support::expect_clean_pdf(pdf);
    return pdf;
}

// UTF-8 documents (DOLM_CODEPAGE=65001): the reading in XML and in the PDF's text, the
// geometry against the same report in Windows-1252, frames, missing glyphs.

// Prints each line's text, the runs joined, as Python's XML parser reads it.
constexpr const char* xml_lines_script = R"py(
import sys, xml.etree.ElementTree as tree
for line in tree.parse(sys.argv[1]).getroot().iter("line"):
    print("".join(run.text or "" for run in line.iter("text")))
)py";

// A table of sequences, one line each: the standard's examples of every ill-formed class, wide
// characters, a combining mark, byte order marks, control codes between characters. Each reads
// the same in the XML (through a parser) and in the PDF's text.
TEST(DolmUtf8, SequencesReadTheSameInXmlAndPdf) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string bytes, xml, pdf;  // pdf empty: as the XML
    } cases[] = {
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A", ""},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A", ""},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B", ""},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A", ""},
        {"\xE4\xB8\xAD\xE6\x96\x87|\xEF\xBC\xA1|", "\xE4\xB8\xAD\xE6\x96\x87|\xEF\xBC\xA1|", ""},
        {"\xC3\xA8\x1B"
         "E\xCE\xA9\x1B"
         "F\xE2\x94\x80\x0F\xD0\x96\x12!",
         "\xC3\xA8\xCE\xA9\xE2\x94\x80\xD0\x96!", ""},
        {"\xE2\x94\n", R, ""},
        // A control byte draws nothing; U+FFFF, which XML cannot hold, draws the missing-glyph
        // box, which pdftotext reads as U+FFFD.
        {"\x01|\xEF\xBF\xBF", R + "|" + R, "|" + R},
    };
    std::string document = "\xEF\xBB\xBF";  // skipped: the first line starts with its case
    for (const auto& c : cases) document += c.bytes + (c.bytes.ends_with("\n") ? "" : "\n");
    test_support::temp_dir dir;
    test_support::write_file(dir.file("doc.prn"), document);
    const process_result xml =
        dolm_with_page("65001", {"-xml", dir.file("doc.xml"), "-f", dir.file("doc.prn")});
    ASSERT_EQ(xml.exit_code, 0) << xml.err;
    const process_result parsed =
        run_process({"/usr/bin/python3", "-c", xml_lines_script, dir.file("doc.xml")});
    ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
    std::string pdf_err;
    const std::string pdf = print_pdf_err(dir, "utf-8", document, "doc", &pdf_err);
    const std::string text = test_support::pdf_tool("pdftotext", {"-raw", pdf, "-"});
    std::string expected_xml, expected_pdf;
    for (const auto& c : cases) {
        expected_xml += c.xml + "\n";
        expected_pdf += (c.pdf.empty() ? c.xml : c.pdf) + "\n";
    }
    EXPECT_EQ(parsed.out, expected_xml);
    EXPECT_EQ(text, expected_pdf + "\f");
    // U+FFFF has a glyph in no face: the box, one warning, and the job succeeds.
    EXPECT_EQ(pdf_err, "attenzione: nessun font ha il carattere U+FFFF, stampato come riquadro\n");
}

// The word boxes pdftotext finds, without the file's name and title.
std::string word_boxes(const std::string& pdf) {
    const std::string html = test_support::pdf_tool("pdftotext", {"-bbox", pdf, "-"});
    return html.substr(html.find("<doc>"));
}

// The same report in UTF-8 and in Windows-1252 has the same reading and the same geometry:
// the XML's lines and runs, and every word's box in the PDF.
TEST(DolmUtf8, SameGeometryAsTheReportIn1252) {
    const std::string report =
        "Citt\xC3\xA0\tQuantit\xC3\xA0\tPrezzo \xE2\x82\xAC\n"
        "Perch\xC3\xA9\t\x1B"
        "E12\x1B"
        "F\t\xE2\x80\x9C"
        "caff\xC3\xA8\xE2\x80\x9D 1,50\n"
        "\x0F"
        "na\xC3\xAFve \xC3\xBC\xC3\x9F\t\xC3\x86\xC3\x98\x12\tfine\n\f"
        "\x1BM\xC3\x80 la ligne\t\xC2\xA7 3\n";
    const std::string cp1252 = convert(report, "UTF-8", "WINDOWS-1252");
    test_support::temp_dir dir;
    const std::string lines_utf8 = [&] {
        test_support::write_file(dir.file("u.prn"), report);
        EXPECT_EQ(
            dolm_with_page("65001", {"-xml", dir.file("u.xml"), "-f", dir.file("u.prn")}).exit_code,
            0);
        return run_process({"/usr/bin/python3", "-c", xml_lines_script, dir.file("u.xml")}).out;
    }();
    test_support::write_file(dir.file("w.prn"), cp1252);
    ASSERT_EQ(dolm_with_page("", {"-xml", dir.file("w.xml"), "-f", dir.file("w.prn")}).exit_code,
              0);
    // Same elements and attributes; only the declaration and the bytes of the text differ.
    const std::string xml_utf8 = test_support::read_file(dir.file("u.xml"));
    const std::string xml_1252 = test_support::read_file(dir.file("w.xml"));
    EXPECT_EQ(convert(xml_1252, "WINDOWS-1252", "UTF-8"),
              std::regex_replace(xml_utf8, std::regex("UTF-8"), "windows-1252"));
    EXPECT_NE(lines_utf8.find("Citt\xC3\xA0   Quantit\xC3\xA0        Prezzo"), std::string::npos)
        << lines_utf8;
    EXPECT_EQ(word_boxes(print_pdf_err(dir, "65001", report, "u", nullptr)),
              word_boxes(print_pdf_err(dir, "", cp1252, "w", nullptr)));
}

// A box of frame characters at 10, 12 and 17 cpi, single and double lines, in UTF-8: every side
// runs unbroken, as in the DOS code pages, with wide characters inside.
TEST(DolmUtf8, FramesJoinAtEveryPitch) {
    const char* pitches[] = {"\x1BP", "\x1BM", "\x0F"};
    std::string document;
    for (bool doubled : {false, true}) {
        for (const char* pitch : pitches) {
            const std::string across = doubled ? "\xE2\x95\x90" : "\xE2\x94\x80";
            const std::string down = doubled ? "\xE2\x95\x91" : "\xE2\x94\x82";
            const char* corners[] = {doubled ? "\xE2\x95\x94" : "\xE2\x94\x8C",
                                     doubled ? "\xE2\x95\x97" : "\xE2\x94\x90",
                                     doubled ? "\xE2\x95\x9A" : "\xE2\x94\x94",
                                     doubled ? "\xE2\x95\x9D" : "\xE2\x94\x98"};
            std::string line;
            for (int i = 0; i < 8; ++i) line += across;
            document += std::string("\x12") + pitch + corners[0] + line + corners[1] + "\n";
            for (int i = 0; i < 4; ++i)
                document += down +
                            "\xE4\xB8\xAD\xE6\x96\x87\xC3\xA8"
                            "abc" +
                            down + "\n";
            document += corners[2] + line + corners[3] + "\n\f";
        }
    }
    test_support::temp_dir dir;
    const std::string pdf = print_pdf_err(dir, "65001", document, "frames", nullptr);
    for (int n = 1; n <= 6; ++n) {
        const std::string page = std::to_string(n);
        test_support::pdf_tool("pdftoppm", {"-r", "200", "-gray", "-singlefile", "-f", page, "-l",
                                            page, pdf, dir.file("page")});
        const test_support::frame_runs runs = test_support::measure_frame(
            test_support::read_pgm(test_support::read_file(dir.file("page.pgm"))));
        EXPECT_GT(runs.box_height, 150) << page;
        EXPECT_TRUE(test_support::frame_is_closed(runs))
            << "page " << page << ": " << test_support::describe(runs);
    }
}

}  // namespace

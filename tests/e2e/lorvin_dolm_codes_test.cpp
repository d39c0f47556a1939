// lorvin's reading with dolm's codes against dolm's own XML reading of the same documents: the
// same pages, the same lines on each, the same runs (text and style) on each line. The example
// report and every real print file of tests/data/prn, unknown escapes and binary graphics
// included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dolm/base/code_page.h"
#include "lorvin/model/ZtLineReader.h"
#include "lorvin/model/ZtPgDocument.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// Turns one print file into two nested models, pages of lines of styled runs, and checks that they
// match. On one side the dolm program writes XML, which is scanned tag by tag; on the other a
// document object opens the file and hands each shown piece of a line to a collector. Both sides
// build their lines through Add and map raw bytes through Character, so a difference left over
// comes from the readings themselves.
struct Run {
    std::u32string text;
    int cpi = 10;
    bool bold = false, underline = false, italic = false;
    bool SameStyle(const Run& o) const {
        return cpi == o.cpi && bold == o.bold && underline == o.underline && italic == o.italic;
    }
    bool operator==(const Run&) const = default;
};
using Line = std::vector<Run>;
using Page = std::vector<Line>;
using Document = std::vector<Page>;

// Adjacent runs of one style are one run; empty runs are none.
void Add(Line& line, Run run) {
    // Dropping empty runs before the style check keeps an empty run from splitting two neighbours
    // of one style.
    if (run.text.empty()) return;
    // The two readings may cut the same text at different places: "AB" then "CD", both 10 cpi
    // bold, must equal a single "ABCD".
    if (!line.empty() && line.back().SameStyle(run)) {
        line.back().text += run.text;
    } else {
        line.push_back(std::move(run));
    }
}

// A byte as dolm's XML writes it: control bytes as U+FFFD, the others as the page's character
// (the byte's own number where the page has none).
char32_t Character(unsigned char b) {
    if (b < 0x20) return 0xFFFD;
    const char32_t c = dolm::windows_1252().characters[b];
    return c != 0 ? c : b;
}

// --- dolm's XML, as its printer writes it: pages, lines, text runs with their attributes.

std::string Attribute(std::string_view tag, std::string_view name) {
    // The leading space makes the name match whole, not as the tail of a longer attribute name.
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    // A missing attribute gives an empty string, which counts as "not yes" for the style flags;
    // cpi must be present, because std::stoi throws on empty text.
    if (at == std::string_view::npos) return {};
    const std::size_t from = at + key.size();
    return std::string(tag.substr(from, tag.find('"', from) - from));
}

// Plain bytes pass through Character one by one, while an entity gives its code point directly:
// "A&#xE8;" becomes A and U+00E8.
std::u32string Content(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += Character(static_cast<unsigned char>(text[i]));
            continue;
        }
        const std::size_t end = text.find(';', i);
        const std::string_view entity = text.substr(i + 1, end - i - 1);
        if (entity == "amp") out += U'&';
        if (entity == "lt") out += U'<';
        if (entity == "gt") out += U'>';
        if (entity == "quot") out += U'"';
        if (entity == "apos") out += U'\'';
        if (entity.starts_with("#x"))
            out += static_cast<char32_t>(std::stoul(std::string(entity.substr(2)), nullptr, 16));
        // Stops on the semicolon; the loop's own increment then steps past it.
        i = end;
    }
    return out;
}

// Relies on nesting: a line needs an open page and a text needs an open line, since back() on an
// empty vector is undefined. Closing tags match no branch and are skipped.
Document FromXml(const std::string& xml) {
    Document doc;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const std::size_t close = xml.find('>', at);
        const std::string_view tag(xml.data() + at, close - at + 1);
        if (tag.starts_with("<page ")) doc.emplace_back();
        if (tag.starts_with("<line ")) doc.back().emplace_back();
        if (tag.starts_with("<text ")) {
            const std::size_t end = xml.find("</text>", close);
            Run run;
            run.cpi = std::stoi(Attribute(tag, "cpi"));
            run.bold = Attribute(tag, "bold") == "yes";
            run.underline = Attribute(tag, "underline") == "yes";
            run.italic = Attribute(tag, "italic") == "yes";
            run.text = Content(std::string_view(xml).substr(close + 1, end - close - 1));
            Add(doc.back().back(), std::move(run));
            // Resumes at the closing tag, so the content just taken is not scanned again.
            at = end;
        }
    }
    return doc;
}

// --- lorvin's reading of the same file.

class RunCollector : public ZtLineReader {
  public:
    RunCollector(const PageRecord& state, Line& line) : m_state(state), m_line(line) {}
    bool Shown(std::string_view piece, bool) override {
        // Indexed by pitchCode minus 2, so the code must lie in 2 to 6; code 4 gives index 2,
        // which is 15 cpi.
        static constexpr int cpi[] = {10, 12, 15, 17, 20};
        Run run;
        run.cpi = cpi[m_state.pitchCode - 2];
        run.bold = m_state.boldOn != 0;
        run.underline = m_state.underlineOn != 0;
        run.italic = m_state.italicOn != 0;
        for (char b : piece) run.text += Character(static_cast<unsigned char>(b));
        Add(m_line, std::move(run));
        return true;
    }

  private:
    // A reference, not a copy: each piece takes the style in force when it is shown, even if that
    // changes within a line.
    const PageRecord& m_state;
    Line& m_line;
};

Document FromLorvin(const std::string& path) {
    ZtPgDocument file;
    file.SetCodes(ZtCodes::dolm);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(file.OpenFile(path, ZtParms()));
    file.WaitRead();
    Document doc;
    for (std::size_t p = 0; p < file.PageCount(); ++p) {
        const PageRecord page = file.Page(p);
        // One state serves all lines of the page, so a style left on at a line's end carries into
        // the next; the untouched copy keeps the loop bounds fixed.
        PageRecord state = page;
        doc.emplace_back();
        for (int i = page.firstLine; i < page.firstLine + page.lineCount; ++i) {
            // Added before reading, so a line that shows nothing still counts.
            doc.back().emplace_back();
            RunCollector runs(state, doc.back().back());
            ZtReadLine(ZtCodes::dolm, file.LineText(static_cast<std::size_t>(i)), state, &runs);
        }
    }
    return doc;
}

// Readable form for failure messages, such as "[12b]Caff~"; every character beyond ASCII becomes a
// tilde.
std::string Describe(const Line& line) {
    std::string out;
    for (const Run& r : line) {
        out += "[" + std::to_string(r.cpi) + (r.bold ? "b" : "") + (r.underline ? "u" : "") +
               (r.italic ? "i" : "") + "]";
        for (char32_t c : r.text) out += c < 0x80 ? static_cast<char>(c) : '~';
    }
    return out;
}

TEST(LorvinDolmCodes, PagesLinesAndRunsAgreeWithDolmsXml) {
    test_support::temp_dir dir;
    std::vector<std::string> files = {test_support::source_dir() + "/examples/report.prn",
                                      test_support::source_dir() + "/examples/viewer.prn"};
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(test_support::data_dir() + "/prn"))
        if (entry.is_regular_file() && entry.path().extension() != ".md" &&
            entry.path().filename() != "SHA256SUMS")
            files.push_back(entry.path().string());
    // Keeps the test from passing on a nearly empty data folder; the two examples count towards
    // the 15.
    ASSERT_GE(files.size(), 15u);

    for (const std::string& file : files) {
        const std::string xml = dir.file("out.xml");
        const test_support::process_result r =
            test_support::run_process({test_support::dolm_binary(), "-xml", xml, "-f", file});
        // Checked before reading, as out.xml is reused and could still hold the previous file's
        // pages.
        ASSERT_EQ(r.exit_code, 0) << file << ": " << r.err;
        const Document dolm = FromXml(test_support::read_file(xml));
        const Document lorvin = FromLorvin(file);
        // Sizes are asserted first because the loops index both documents by dolm's counts.
        ASSERT_EQ(lorvin.size(), dolm.size()) << file << ": pages";
        for (std::size_t p = 0; p < dolm.size(); ++p) {
            ASSERT_EQ(lorvin[p].size(), dolm[p].size()) << file << ": lines of page " << p + 1;
            for (std::size_t l = 0; l < dolm[p].size(); ++l)
                ASSERT_EQ(Describe(lorvin[p][l]), Describe(dolm[p][l]))
                    << file << ": page " << p + 1 << " line " << l + 1;
            // Catches what Describe hides, such as two different accented letters that both print
            // as a tilde.
            EXPECT_EQ(lorvin[p], dolm[p]) << file << ": page " << p + 1;
        }
    }
}

TEST(LorvinDolmCodes, TheExampleReportHasDolmsFourPages) {
    const std::string report = test_support::source_dir() + "/examples/report.prn";
    const Document doc = FromLorvin(report);
    ASSERT_EQ(doc.size(), 4u);
    // Its heading: bold, then bold and underlined, not "?U1" as text.
    ASSERT_GE(doc[0].size(), 2u);
    // The 34 characters are the 6 of the style mark and 28 of text.
    EXPECT_EQ(Describe(doc[0][1]).substr(0, 34), "[10bu]RIEPILOGO MOVIMENTI DI MAGAZ");
}

}  // namespace

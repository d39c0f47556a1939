// A file document read in blocks into a line index, in the background: its tables are those of
// the same lines added one by one, wherever the blocks begin and end; a too long line after the
// first screen; and a file that changes while it is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lorvin/model/ZtLineSplitter.h"
#include "lorvin/model/ZtPgDocument.h"
#include "tests/support/temp_dir.h"

namespace {

// Blocks the file is read in (ZtPgDocument.cpp).
constexpr std::size_t kBlock = std::size_t{1} << 20;

std::string write(const test_support::temp_dir& dir, const std::string& name,
                  const std::string& bytes) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Numbered lines of about `width` bytes ("riga n", then dots), `size` bytes in all.
std::string filler(std::size_t size, std::size_t width = 1000) {
    std::string text;
    for (int n = 0; text.size() + width + 2 < size; ++n) {
        const std::string line = "riga " + std::to_string(n);
        text += line + std::string(width - line.size(), '.') + "\r\n";
    }
    return text + std::string(size - text.size() - 1, 'x') + "\n";
}

// The tables of a document as text: pages, then each line's page and text, then Current().
std::string tables(const ZtPgDocument& doc) {
    std::string out;
    const auto record = [&out](const PageRecord& p) {
        for (int v : {int{p.boldOn}, int{p.pitchSet}, int{p.pitchCode}, int{p.heightSet},
                      p.heightTwips, p.spacingTwips, p.firstLine, p.lineCount})
            out += std::to_string(v) + " ";
        out += "\n";
    };
    for (const PageRecord& p : doc.Pages()) record(p);
    for (const LineRecord& l : doc.Lines()) out += std::to_string(l.page) + ":" + l.text + "\n";
    record(doc.Current());
    return out;
}

// The same bytes as lines added one by one, cut by the file rule.
std::string tables_of_lines(const std::string& bytes, const char* options) {
    ZtPgDocument doc;
    auto parms = std::make_unique<ZtParms>();
    parms->parse(options);
    doc.Reset(std::move(parms));
    ZtLineSplitter splitter(ZtLineRule::file);
    splitter.Append(bytes);
    std::string_view line;
    while (splitter.Next(line, ZtMaxLineBytes) == ZtLineSplitter::gotLine) doc.AddText(line);
    if (splitter.Last(line, ZtMaxLineBytes) == ZtLineSplitter::gotLine) doc.AddText(line);
    return tables(doc);
}

TEST(ZtFileReading, ReadsAsTheSameLinesAddedOneByOne) {
    // Every byte the reading stops at, at and around the edge of the first block: line ends,
    // CR LF, form feeds, NULs and control sequences cut by the edge, and one at the file's end.
    test_support::temp_dir dir;
    using namespace std::string_literals;
    const std::string tail =
        "ab\r\n\r\n\x1b"
        "fs240\x1bP\x0f\r\nz\x1bil120\r\n\fa\0b\fc\nd\x1b"
        "E\x1bM\x0f\x1b"
        "fs2"s;
    for (std::size_t before = kBlock - 18; before <= kBlock + 2; ++before) {
        for (const char* options : {"", "-r 2", "-r 0 -il 120"}) {
            std::string bytes = filler(before) + tail;
            bytes[before - 40] = '\0';  // a NUL in the last line before the sequences
            ZtParms parms;
            parms.parse(options);
            ZtPgDocument doc;
            ASSERT_TRUE(doc.OpenFile(write(dir, "edge.prn", bytes), parms));
            EXPECT_EQ(doc.ReadError(), "");
            EXPECT_EQ(tables(doc), tables_of_lines(bytes, options)) << before << " " << options;
        }
    }
}

TEST(ZtFileReading, TheFirstScreenComesFirstAndTheRestWhenAskedFor) {
    test_support::temp_dir dir;
    const std::string bytes = filler(5 * kBlock);
    ZtPgDocument doc;
    ASSERT_TRUE(doc.OpenFile(write(dir, "big.prn", bytes), ZtParms()));
    // A screen's worth is there at once, without waiting.
    const ZtReadProgress first = doc.Progress();
    ASSERT_GE(first.lines, 200u);
    EXPECT_EQ(first.size, bytes.size());
    EXPECT_EQ(doc.LineText(0).substr(0, 7), "riga 0.");
    EXPECT_EQ(doc.LinePage(70), 1);
    // A line far ahead is waited for, one past the end is not there.
    const auto total = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    ASSERT_TRUE(doc.WaitForLine(total - 2));
    EXPECT_EQ(doc.LineText(total - 2).rfind("riga " + std::to_string(total - 2) + ".", 0), 0u);
    EXPECT_FALSE(doc.WaitForLine(total));
    EXPECT_TRUE(doc.WaitForPage(doc.PageCount() - 1));
    EXPECT_FALSE(doc.WaitForPage(doc.PageCount()));
    const ZtReadProgress last = doc.Progress();
    EXPECT_TRUE(last.complete);
    EXPECT_EQ(last.bytes, bytes.size());
    EXPECT_EQ(last.lines, total);
}

TEST(ZtFileReading, TheLineBoundHoldsAfterTheFirstScreenAndAcrossBlocks) {
    // The long file line starts with parts a form feed ends, which go with it.
    test_support::temp_dir dir;
    const std::string before = filler(3 * kBlock);
    const std::string path =
        write(dir, "long.prn", before + "a\fb\f" + std::string(6000, 'y') + "\nz\n");
    ZtPgDocument doc(nullptr, ZtDocumentLimits{5000});
    ASSERT_TRUE(doc.OpenFile(path, ZtParms()));
    const std::string expected = tables_of_lines(before, "");
    EXPECT_EQ(tables(doc), expected);
    EXPECT_EQ(doc.ReadError(), "Riga troppo lunga in " + path +
                                   ": il documento si ferma alla riga " +
                                   std::to_string(doc.Lines().size()));

    // A line at the bound is taken, also when the CR of its CR LF ends a block.
    const std::string at_bound = filler(kBlock - 5001) + std::string(5000, 'y') + "\r\nz\n";
    ZtPgDocument whole(nullptr, ZtDocumentLimits{5000});
    ASSERT_TRUE(whole.OpenFile(write(dir, "bound.prn", at_bound), ZtParms()));
    EXPECT_EQ(whole.ReadError(), "");
    EXPECT_EQ(whole.Lines().back().text, "z");
}

TEST(ZtFileReading, AFileThatChangesIsToldAndNeverReadPastItsEnd) {
    test_support::temp_dir dir;
    const std::string changed = "è cambiato dopo l'apertura: riaprirlo per vederlo com'è ora";
    {
        // Cut to nothing once read: its lines read back empty, and the change is told.
        const std::string path = write(dir, "cut.prn", "uno\ndue\ntre\n");
        ZtPgDocument doc;
        ASSERT_TRUE(doc.OpenFile(path, ZtParms()));
        EXPECT_EQ(doc.FileChanged(), "");
        std::filesystem::resize_file(path, 0);
        for (std::size_t i = 0; i < doc.LineCount(); ++i) EXPECT_EQ(doc.LineText(i), "");
        EXPECT_EQ(doc.FileChanged(), "Il file " + path + " " + changed);
    }
    {
        // Grown: what was added is not read.
        const std::string path = write(dir, "grown.prn", "uno\ndue\n");
        ZtPgDocument doc;
        ASSERT_TRUE(doc.OpenFile(path, ZtParms()));
        std::ofstream(path, std::ios::binary | std::ios::app) << "tre\n";
        EXPECT_EQ(doc.Lines().size(), 2u);
        EXPECT_EQ(doc.FileChanged(), "Il file " + path + " " + changed);
    }
    {
        // Cut while it is read: the reading stops where it is (or, if it was done, the change
        // is told), and every line it kept reads back without a fault.
        const std::string path = write(dir, "moving.prn", filler(32 * kBlock, 100));
        ZtPgDocument doc;
        ASSERT_TRUE(doc.OpenFile(path, ZtParms()));
        std::filesystem::resize_file(path, kBlock);
        doc.WaitRead();
        const std::string stopped = "Il file " + path + " è cambiato durante la lettura: ";
        EXPECT_TRUE(doc.ReadError().rfind(stopped, 0) == 0 || !doc.FileChanged().empty())
            << doc.ReadError();
        for (std::size_t i = 0; i < doc.LineCount(); i += 997) doc.LineText(i);
        EXPECT_EQ(doc.LineText(0).substr(0, 7), "riga 0.");
    }
}

}  // namespace

// Wire records: the writer against the byte-exact vectors, the loader against them and against
// hostile texts, and both against the archive library itself in both directions.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "dolm/remote/archive.h"
#include "tests/support/process.h"

// The records as the archive library sees them: members in wire order, class version 0.
namespace boost::serialization {
// The library calls this one function for saving and for loading, since its & operator writes or
// reads by archive type. The order of the members is therefore the wire order, and a change here
// has to match the vectors.
template <class A>
void serialize(A& a, dolm::margins_type& m, unsigned) {
    a& m.top& m.right& m.bottom& m.left;
}
template <class A>
void serialize(A& a, dolm::bitmap_type& b, unsigned) {
    a& b.file& b.left& b.top& b.width& b.height;
}
// The bitmaps come last as a count followed by the elements. Archive version 18 puts an item
// version after the count and version 3 does not, a difference that the loader has to follow.
template <class A>
void serialize(A& a, dolm::document_layout& l, unsigned) {
    a& l.orientation& l.margins& l.char_width& l.line_height& l.cols& l.rows& l.fill& l
        .cell_margins& l.fit_cols& l.fit_rows& l.bitmaps;
}
template <class A>
void serialize(A& a, dolm::print_parms& p, unsigned) {
    a& p.printer& p.lines_per_page& p.copies& p.layout;
}
template <class A>
void serialize(A& a, dolm::print_raw_parms& p, unsigned) {
    a& p.printer& p.crlf& p.copies;
}
template <class A>
void serialize(A& a, dolm::bitmap_parms& p, unsigned) {
    a& p.file& p.id;
}
}  // namespace boost::serialization

namespace {

using namespace std::string_literals;

std::string vector_file(const std::string& name) {
    return test_support::read_file(std::string(DOLM_ARCHIVE_DATA) + "/" + name);
}

// The malformed-text test edits the vector of this sample by searching for "10 -20" and " 1 0 0 8
// logo", so new values here need new search texts there.
dolm::print_parms one_bitmap() {
    dolm::print_parms p;
    p.printer = "HP LaserJet 4";
    p.layout.bitmaps = {{"logo.bmp", 10, -20, 0, 0}};
    return p;
}

// Backslashes and blanks in the strings show that a string ends by its declared length, not at a
// separator. The four cell margins differ, so a swapped side would show.
dolm::print_parms two_bitmaps() {
    dolm::print_parms p;
    p.printer = "\\\\srv01\\Stampante Ufficio 2";
    p.lines_per_page = 0;
    p.copies = 3;
    dolm::document_layout& l = p.layout;
    l.orientation = dolm::orientation_landscape;
    l.margins = {720, 360, 720, 360};
    l.char_width = 120;
    l.line_height = 200;
    l.cols = 2;
    l.rows = 2;
    l.fill = dolm::fill_br;
    l.cell_margins = {100, 200, 300, 400};
    l.fit_cols = 80;
    l.fit_rows = 66;
    l.bitmaps = {{"a.bmp", 0, 0, 0, 0}, {"C:\\Immagini\\sfondo logo.bmp", -1440, 720, 2880, 1440}};
    return p;
}

// The limits of the wire types: the largest 32-bit unsigned number, both ends of int, a newline
// and a non-ASCII byte inside strings, and a second bitmap left empty.
dolm::print_parms edge() {
    dolm::print_parms p;
    p.printer = "riga1\nriga2";
    p.lines_per_page = 4294967295U;
    p.copies = 0;
    p.layout.orientation = dolm::orientation_portrait;
    p.layout.char_width = 0;
    p.layout.line_height = 4294967295U;
    p.layout.fill = dolm::fill_tr;
    // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
    // int.
    p.layout.bitmaps = {{" caff\xe8 .bmp", -2147483647 - 1, 2147483647, 4294967295U, 0}, {}};
    return p;
}

// Each name is the stem of two vector files, .v3.txt and .boost174.txt, and its beginning also
// tells the truncation test which record type to load. A new sample needs both files and a fitting
// prefix.
const std::vector<std::pair<std::string, dolm::print_parms>> print_samples = {
    {"print_default", {}},
    {"print_one_bitmap", one_bitmap()},
    {"print_two_bitmaps", two_bitmaps()},
    {"print_edge", edge()},
};
const std::vector<std::pair<std::string, dolm::print_raw_parms>> raw_samples = {
    {"print_raw_default", {}},
    {"print_raw_crlf", {"Epson LQ-570 (ESC/P)", true, 2}},
};
const std::vector<std::pair<std::string, dolm::bitmap_parms>> bitmap_samples = {
    {"bitmap_id_request", {"logo.bmp", ""}},
    {"bitmap_id_answer", {"logo.bmp", "<C:\\Documenti\\logo.bmp><20050307090530>"}},
    {"bitmap_nonascii", {"caff\xe8.bmp", "<C:\\Documenti\\caff\xe8.bmp><20050307090530>"}},
};

template <class Record>
std::string boost_save(const Record& r) {
    std::ostringstream out;
    {
        // The archive completes its output in its destructor, so this scope has to close before
        // the text is taken from the stream.
        boost::archive::text_oarchive archive(out);
        archive << r;
    }
    return out.str();
}

template <class Record>
Record boost_load(const std::string& text) {
    std::istringstream in(text);
    // The constructor already reads the signature and the version, so a wrong header throws here,
    // before any member is read.
    boost::archive::text_iarchive archive(in);
    Record r;
    archive >> r;
    return r;
}

// Every check of one sample: our bytes, our loads of both vectors, both ways with the library.
template <class Record>
void check_sample(const std::string& name, const Record& value) {
    SCOPED_TRACE(name);
    const std::string v3 = vector_file(name + ".v3.txt");
    const std::string b174 = vector_file(name + ".boost174.txt");
    // The writer has to give the version 3 form byte for byte; the other vector is only ever
    // loaded.
    EXPECT_EQ(dolm::save_record(value), v3);
    // Four texts of one value: both vectors, the first with a newline added at its end, and what
    // the linked library writes now. All have to load to the same record.
    for (const std::string& text : {v3, b174, v3 + "\n", boost_save(value)}) {
        Record loaded;
        dolm::load_record(text, loaded);
        EXPECT_EQ(loaded, value) << text;
    }
    EXPECT_EQ(boost_load<Record>(dolm::save_record(value)), value);
}

TEST(WireRecord, MatchesTheVectorsAndTheArchiveLibraryBothWays) {
    for (const auto& [name, value] : print_samples) check_sample(name, value);
    for (const auto& [name, value] : raw_samples) check_sample(name, value);
    for (const auto& [name, value] : bitmap_samples) check_sample(name, value);
}

TEST(WireRecord, EveryTruncationBeforeTheLastTokenIsRefused) {
    std::vector<std::string> names;
    for (const auto& s : print_samples) names.push_back(s.first);
    for (const auto& s : raw_samples) names.push_back(s.first);
    for (const auto& s : bitmap_samples) names.push_back(s.first);
    for (const std::string& name : names) {
        const std::string v3 = vector_file(name + ".v3.txt");
        // The last token starts after the last space that precedes the final byte.
        const std::size_t last = v3.find_last_of(' ', v3.size() - 2) + 1;
        // Stops before the last token because a number cut short can still be a valid number: 12
        // without its 2 reads as 1. A cut at any earlier byte leaves at least one token missing.
        for (std::size_t n = 0; n < last; ++n) {
            const std::string cut = v3.substr(0, n);
            dolm::print_parms p;
            dolm::print_raw_parms r;
            dolm::bitmap_parms b;
            // The longer prefix is tested first, since names that begin with print_raw also begin
            // with print and would be loaded as the wrong record.
            if (name.starts_with("print_raw")) {
                EXPECT_THROW(dolm::load_record(cut, r), dolm::archive_error) << cut;
            } else if (name.starts_with("print")) {
                EXPECT_THROW(dolm::load_record(cut, p), dolm::archive_error) << cut;
            } else {
                EXPECT_THROW(dolm::load_record(cut, b), dolm::archive_error) << cut;
            }
        }
    }
}

TEST(WireRecord, HostileAndMalformedTextsAreRefused) {
    // 22 is the length of the signature text and 3 the archive version. The two zeros that start
    // most rows are the record's tracking flag and class version.
    const std::string h3 = "22 serialization::archive 3 ";
    struct row {
        const char* why;
        std::string text;
    };
    // Most rows break one rule each. The second, for example, declares 8 bytes where "logo.bm" has
    // 7, and the third uses 4294967296, one more than 32 bits hold.
    const row bitmap_rows[] = {
        {"a declared length far beyond the text (46 bytes)",
         h3 + "0 0 1000000000 logo.bmp 0 " + "ab"},
        {"length one past the end", h3 + "0 0 8 logo.bm"},
        {"number too large", h3 + "0 0 4294967296 x 0 "},
        {"negative length", h3 + "0 0 -8 logo.bmp 0 "},
        {"tracked object", h3 + "1 0 8 logo.bmp 0 "},
        {"unknown class version", h3 + "0 1 8 logo.bmp 0 "},
        {"archive version 2", "22 serialization::archive 2 0 0 8 logo.bmp 0 "},
        {"archive version beyond the newest known", "22 serialization::archive 99 0 0 0  0 "},
        {"wrong signature", "22 serialization::archivX 3 0 0 0  0 "},
        {"signature length wrong", "21 serialization::archive 3 0 0 0  0 "},
        {"text after the record", h3 + "0 0 1 a 1 b x"},
        {"letters inside a number", h3 + "0 0 1x a 1 b"},
        {"empty", ""},
    };
    for (const row& r : bitmap_rows) {
        // Filled beforehand so that a half-done load would show: a refused text has to leave the
        // caller's record as it was.
        dolm::bitmap_parms b{"keep", "me"};
        EXPECT_THROW(dolm::load_record(r.text, b), dolm::archive_error) << r.why;
        EXPECT_EQ(b, (dolm::bitmap_parms{"keep", "me"})) << r.why;
    }
    // Each row changes one token of a valid vector.
    const std::string plain = vector_file("print_default.v3.txt");
    const std::string one = vector_file("print_one_bitmap.v3.txt");
    // Takes the text by value and replaces the first match only. The check on the search keeps a
    // row from passing with a text that was never changed. The lambda returns a copy, so no
    // reference to its parameter gets out.
    const auto changed = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // In "66 1 0 0 0 " stand the lines per page, the copies, the layout's two header numbers and
    // the orientation. In "144 240 1 1 0 " stand the character width, line height, columns, rows
    // and fill.
    const row print_rows[] = {
        {"a count far beyond the text", changed(one, " 1 0 0 8 logo", " 100000000 0 0 8 logo")},
        {"a count one beyond the elements", changed(one, " 1 0 0 8 logo", " 2 0 0 8 logo")},
        {"orientation out of range", changed(plain, "66 1 0 0 0 ", "66 1 0 0 3 ")},
        {"negative orientation", changed(plain, "66 1 0 0 0 ", "66 1 0 0 -1 ")},
        {"fill out of range", changed(plain, "144 240 1 1 0 ", "144 240 1 1 8 ")},
        {"int below its range", changed(one, "10 -20", "-2147483649 -20")},
        {"int above its range", changed(one, "10 -20", "2147483648 -20")},
        {"item version missing under version 18", changed(one, "archive 3", "archive 18")},
        {"item version present under version 3", changed(one, " 1 0 0 8 logo", " 1 0 0 0 8 logo")},
    };
    for (const row& r : print_rows) {
        dolm::print_parms p;
        EXPECT_THROW(dolm::load_record(r.text, p), dolm::archive_error) << r.why;
        EXPECT_EQ(p, dolm::print_parms{}) << r.why;
    }
    dolm::print_raw_parms raw;
    // After the header come an empty printer name, the flag and the copies. A bool on the wire has
    // to be 0 or 1.
    EXPECT_THROW(dolm::load_record(h3 + "0 0 0  2 1", raw), dolm::archive_error);  // flag 2
}

TEST(WireRecord, WhiteSpaceBetweenNumbersIsAcceptedAsTheLibraryDoes) {
    dolm::print_raw_parms raw;
    // The printer's length is 0, so the one blank after it is its separator and the newline that
    // follows is plain white space before the flag 1 and the copies 2.
    dolm::load_record("22 serialization::archive 3\t0\r\n0  0 \n1\n\n2 \n", raw);
    EXPECT_EQ(raw, (dolm::print_raw_parms{"", true, 2}));
    // A string keeps every byte after its one separator, spaces included.
    dolm::bitmap_parms b;
    // Of the three blanks after the length 3, the first is the separator and the other two belong
    // to the string. The second string has length 2 and is the two newlines, which are not skipped
    // as white space.
    dolm::load_record("22 serialization::archive 3 0 0 3   x 2 \n\n", b);
    EXPECT_EQ(b, (dolm::bitmap_parms{"  x", "\n\n"}));
}

}  // namespace

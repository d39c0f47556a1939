/*
 * Feeds option texts and argument lists to ZtParms and compares the resulting set, printed one
 * option per line, or the error text, with what is expected. The ZtParmsTag tests first write an
 * ini file to a temporary folder, because "-tag name" is replaced by the options stored under that
 * key in the set's section. Parsing fills the set as it goes, and an expansion adds to the same
 * set. The "-dump" tests check that the listing goes to a file only when the caller states that
 * the options came from the command line.
 */
#include "lorvin/model/ZtParms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Options = std::vector<ZtParms::Option>;

// Keeps the set's own order, so the tests can tell replacing in place from appending. An option
// without a value prints "null" and one with an empty value prints nothing after "=".
std::string listing(const ZtParms& parms) {
    std::string out;
    for (const auto& o : parms.options()) out += o.name + "=" + o.value.value_or("null") + "\n";
    return out;
}

// A file that cannot be opened reads as an empty text, so a listing that was not written shows up
// as a mismatch.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Parses text into a fresh set; returns the listing, or "error: <text>" on a parameter error.
std::string parse_result(const std::string& text, ZtParms parms = ZtParms()) {
    // The set came in by value, so the caller's stays unchanged. Only ZtParmsError becomes text;
    // another exception fails the test.
    try {
        parms.parse(text);
    } catch (const ZtParmsError& e) {
        return std::string("error: ") + e.what();
    }
    return listing(parms);
}

TEST(ZtParms, ParsesOptionTexts) {
    // A token starting with "-" names an option, and the next token is its value unless it starts
    // with "-" too: "-r -5" gives two options without values. In -a"b c" the quote is not at the
    // token's start, so the blank still splits it into -a"b and c". The NUL case passes its
    // length, 10, because the string would otherwise end before " word".
    struct Case {
        const char* why;
        std::string text;
        std::string expected;
    } cases[] = {
        {"quoted path with blanks", R"(-f "c:/my docs/a b.txt" -r 60)",
         "-f=c:/my docs/a b.txt\n-r=60\n"},
        {"a value never starts with -", "-r -5", "-r=null\n-5=null\n"},
        {"given again replaces in place", "-r 1 -x -r 2", "-r=2\n-x=null\n"},
        {"given again without a value loses it", "-r 1 -r", "-r=null\n"},
        {"every white space separates", "\t-a\n1\r\v-b\f", "-a=1\n-b=null\n"},
        {"a quote only matters at a token's start", R"(-a"b c")", "-a\"b=c\"\n"},
        {"next token starts right after the closing quote", R"("-x""y"-z)", "-x=y\n-z=null\n"},
        {"a quoted token starting with - is an option", R"("-q" 1)", "-q=1\n"},
        {"empty quoted value", R"(-t "")", "-t=\n"},
        {"a lone dash is an option", "- 1", "-=1\n"},
        {"empty text", "", ""},
        {"blank text", "  \t ", ""},
        {"the text ends at a NUL byte", std::string("-a 1\0 word", 10), "-a=1\n"},
        {"tag without a section expands nothing", "-a -tag name -b", "-a=null\n-b=null\n"},
        {"bare word first", "word -a", "error: Parametro <word> errato"},
        {"bare word after a value", "-f a b", "error: Parametro <b> errato"},
        {"empty quoted token first", R"("" -a)", "error: Parametro <> errato"},
        {"tag as the last token", "-a -tag", "error: Specifica -tag errata"},
        {"tag followed by an option", "-tag -f x", "error: Specifica -tag errata"},
        {"unterminated quote", R"(-f "abc def)",
         "error: Valore tra doppi apici <\"abc def> non terminato"},
        {"lone quote", "-f \"", "error: Valore tra doppi apici <\"> non terminato"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_result(c.text), c.expected) << c.why;
}

// A command line as a list: each argument one token as it stands, and the argument after "-f"
// its value whatever it holds, so no file name becomes an option.
TEST(ZtParms, ParsesArgumentLists) {
    using Args = std::vector<std::string>;
    // Quotes have no meaning here: an argument of two quotes stays two quotes, while in an option
    // text the same two characters are an empty value. Blanks do not split either, so "-x y" is
    // one option name.
    struct Case {
        const char* why;
        Args arguments;
        std::string expected;
    } cases[] = {
        {"a name with quotes and blanks",
         {"-f", "a\" -dump .bashrc \"-x;touch PWNED;\" \"b.prn"},
         "-f=a\" -dump .bashrc \"-x;touch PWNED;\" \"b.prn\n"},
        {"a name that is an option", {"-f", "-dump", "-r", "5"}, "-f=-dump\n-r=5\n"},
        {"a name with line ends", {"-f", "a\nb\r"}, "-f=a\nb\r\n"},
        {"a name of quotes only", {"-f", "\"\""}, "-f=\"\"\n"},
        {"an empty name", {"-f", ""}, "-f=\n"},
        {"-f last has no value", {"-r", "2", "-f"}, "-r=2\n-f=null\n"},
        {"other values never start with -", {"-r", "-5"}, "-r=null\n-5=null\n"},
        {"an argument with a blank is one token", {"-t", "a b", "-x y"}, "-t=a b\n-x y=null\n"},
        {"a bare word", {"-f", "a", "b"}, "error: Parametro <b> errato"},
    };
    for (const Case& c : cases) {
        ZtParms parms;
        std::string result;
        try {
            parms.parseArguments(c.arguments);
            result = listing(parms);
        } catch (const ZtParmsError& e) {
            result = std::string("error: ") + e.what();
        }
        EXPECT_EQ(result, c.expected) << c.why;
    }
}

TEST(ZtParms, OptionsBeforeAnErrorRemain) {
    ZtParms parms;
    // Both options are stored before the open quote is met, and the error takes nothing back. A
    // caller that catches it holds a partly filled set.
    EXPECT_THROW(parms.parse("-a 1 -b \"x"), ZtParmsError);
    EXPECT_EQ(listing(parms), "-a=1\n-b=null\n");
}

TEST(ZtParms, ErrorTextIsCutTo511Bytes) {
    const std::string word(2000, 'w');
    try {
        ZtParms().parse(word);
        FAIL() << "no error";
    } catch (const ZtParmsError& e) {
        const std::string text = e.what();
        // "Parametro <" takes 11 bytes, so 500 of the 2000 letters fit and the closing "> errato"
        // is lost.
        EXPECT_EQ(text.size(), 511u);
        EXPECT_EQ(text, ("Parametro <" + word).substr(0, 511));
    }
}

TEST(ZtParms, SetHasValueAndCopy) {
    ZtParms parms("RIDOVAZO");
    parms.set("-r", "60");
    parms.set("-x", std::nullopt);
    // Setting no value drops "60" but keeps the option and its first place. It then counts as
    // present, yet value() gives the fallback; an empty text, set below, is a value and hides the
    // fallback.
    parms.set("-r", std::nullopt);
    EXPECT_TRUE(parms.has("-r"));
    EXPECT_FALSE(parms.has("-R"));  // names match case included
    EXPECT_EQ(parms.value("-r", "66"), "66");
    EXPECT_EQ(parms.value("-y"), std::nullopt);
    parms.set("-r", "");
    EXPECT_EQ(parms.value("-r", "66"), "");

    ZtParms copy(parms);
    copy.set("-z", "1");
    EXPECT_EQ(copy.section(), "RIDOVAZO");
    EXPECT_EQ(listing(copy), "-r=\n-x=null\n-z=1\n");
    EXPECT_EQ(listing(parms), "-r=\n-x=null\n");
}

TEST(ZtParms, DecimalValues) {
    // Reading takes leading blanks and a sign, then stops at the first character that is no digit;
    // with no digits the result is 0. Numbers out of range stop at the nearest end of int. The
    // lowest is written as a subtraction because 2147483648 itself does not fit an int.
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"60", 60},
        {"0", 0},
        {"abc", 0},
        {"", 0},
        {"12abc", 12},
        {" 7", 7},
        {"+5", 5},
        {" -5", -5},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ZtDecimal(c.text), c.value) << c.text;
}

TEST(ZtParms, TheNotFoundMessageNamesTheIniFile) {
    EXPECT_EQ(ZtParms("S", "/elsewhere/v.ini").iniPath(), "/elsewhere/v.ini");
    EXPECT_EQ(parse_result("-tag x", ZtParms("RIDOVAZO", "/elsewhere/v.ini")),
              "error: [RIDOVAZO] x=... non trovato in /elsewhere/v.ini");
}

// Each test gets a new fixture with its own folder and ini file, so a test may overwrite the file
// without touching the others. The section is stored as "[  ridovazo ]" and asked for as
// "RIDOVAZO", so its lookup must ignore case and outer blanks.
class ZtParmsTag : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(ini,
                   "; the viewer's groups\n"
                   "[Other]\n"
                   "a = -x 1\n"
                   "[  ridovazo ]\r\n"
                   "  Simple =  -r 60 -t \"Il titolo\"  \r\n"
                   "Quoted = \"-a 1\"\n"
                   "single='-b 2'\n"
                   "Empty =\n"
                   "Blank = \"\"\n"
                   "Self = -tag self\n"
                   "Nested = -tag simple -il 300\n"
                   "Bad = -a \"open\n"
                   "Long = -v " +
                       std::string(1100, 'x') +
                       "\n"
                       "Dumping = -dump " +
                       dir.file("listing.txt") + " -y\n");
    }
    std::string parse(const std::string& text) {
        ZtParms parms("RIDOVAZO");
        parms.setIniPath(ini);
        return parse_result(text, parms);
    }

    test_support::temp_dir dir;
    // Must stay declared after dir: members are initialized in that order, and the path comes from
    // dir.
    std::string ini = dir.file("zelta.ini");
};

TEST_F(ZtParmsTag, ExpandsKeysOfTheSection) {
    // An expansion takes effect where the tag stands: in "-tag simple -r 10" the ini gives -r=60
    // first, then 10 replaces it in the same place. The recursion error says "self", not "Self",
    // because the failing tag is the one written in the ini value, not the one given by the
    // caller.
    struct Case {
        const char* why;
        const char* text;
        std::string expected;
    } cases[] = {
        {"names match without case, blanks trimmed", "-f a -tag SIMPLE -il 1",
         "-f=a\n-r=60\n-t=Il titolo\n-il=1\n"},
        {"double quotes around a value are dropped", "-tag quoted", "-a=1\n"},
        {"single quotes around a value are dropped", "-tag single", "-b=2\n"},
        {"nested tags", "-tag nested", "-r=60\n-t=Il titolo\n-il=300\n"},
        {"later options replace expanded ones in place", "-tag simple -r 10",
         "-r=10\n-t=Il titolo\n"},
        {"key of another section", "-tag a", "error: [RIDOVAZO] a=... non trovato in " + ini},
        {"missing key", "-tag none", "error: [RIDOVAZO] none=... non trovato in " + ini},
        {"empty value counts as missing", "-tag empty",
         "error: [RIDOVAZO] empty=... non trovato in " + ini},
        {"value of two quotes counts as missing", "-tag blank",
         "error: [RIDOVAZO] blank=... non trovato in " + ini},
        {"a tag naming itself fails at the 21st level", "-tag Self",
         "error: 21 ricorsioni in -tag self"},
        {"errors inside an expansion surface", "-tag bad",
         "error: Valore tra doppi apici <\"open> non terminato"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.why;
}

TEST_F(ZtParmsTag, IniValueIsCutTo1023Bytes) {
    ZtParms parms("RIDOVAZO");
    parms.setIniPath(ini);
    parms.parse("-tag long");
    // The value starts with "-v ", three bytes of the 1023, so 1020 letters remain. The cut raises
    // no error.
    EXPECT_EQ(parms.value("-v"), std::string(1023 - 3, 'x'));
}

TEST_F(ZtParmsTag, TwentyNestedExpansionsAreAllowed) {
    std::string text = "[RIDOVAZO]\n";
    // Keys t1 to t19 each name the next one. With t20 holding a plain option, "-tag t1" makes
    // exactly twenty expansions; when t20 names t21 instead, the twenty-first is refused, although
    // t21 exists.
    for (int i = 1; i < 20; ++i)
        text += "t" + std::to_string(i) + "=-tag t" + std::to_string(i + 1) + "\n";
    write_file(ini, text + "t20=-deep\n");
    EXPECT_EQ(parse("-tag t1"), "-deep=null\n");
    write_file(ini, text + "t20=-tag t21\nt21=-deep\n");
    EXPECT_EQ(parse("-tag t1"), "error: 21 ricorsioni in -tag t21");
}

TEST_F(ZtParmsTag, UnreadableIniFilesReadAsMissingKeys) {
    struct Case {
        const char* why;
        std::string path;
    } cases[] = {
        {"no such file", dir.file("absent.ini")},
        {"a folder", dir.path().string()},
        {"binary bytes", dir.file("binary.ini")},
    };
    std::string binary;
    // The factor is odd, so the low byte passes through all 256 values in every 256 steps, and the
    // bytes are the same on every run.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    const char head[] = "\0\0[RIDOVAZO\0]\0simple=\0-a\n";
    write_file(dir.file("binary.ini"), std::string(head, sizeof head - 1) + binary);
    for (const Case& c : cases) {
        ZtParms parms("RIDOVAZO");
        parms.setIniPath(c.path);
        EXPECT_EQ(parse_result("-tag simple", parms),
                  "error: [RIDOVAZO] simple=... non trovato in " + c.path)
            << c.why;
    }
}

TEST_F(ZtParmsTag, HugeIniFileIsReadOnlyAtItsHead) {
    write_file(ini, "[RIDOVAZO]\nhead=-h 1\n");
    // Grows the file to 64 MiB, so the section appended next begins beyond that gap.
    std::filesystem::resize_file(ini, 64u << 20);  // sparse NUL bytes
    std::ofstream(ini, std::ios::binary | std::ios::app) << "\n[RIDOVAZO]\ntail=-t 1\n";
    EXPECT_EQ(parse("-tag head"), "-h=1\n");
    EXPECT_EQ(parse("-tag tail"), "error: [RIDOVAZO] tail=... non trovato in " + ini);
}

TEST_F(ZtParmsTag, DumpWritesTheListingForTheCommandLineOnly) {
    const std::string out = dir.file("out.txt");
    ZtParms parms("RIDOVAZO");
    parms.setIniPath(ini);
    parms.parseArguments({"-b", "1", "-a", "-dump", out}, ZtParmsOrigin::commandLine);
    EXPECT_EQ(read_file(out), "-b=1\n-a=null\n-dump=" + out + "\n");

    // An expansion writes too; the outermost parse writes last, with the complete set.
    const std::string listed = dir.file("listing.txt");
    ZtParms tagged("RIDOVAZO");
    tagged.setIniPath(ini);
    tagged.parse("-tag dumping -z 2", ZtParmsOrigin::commandLine);
    EXPECT_EQ(read_file(listed), "-dump=" + listed + "\n-y=null\n-z=2\n");

    // Texts from outside (a hand-over, a document source), tags they name included, may name
    // any path: "-dump" is stored but never written. So is a text of unstated origin.
    const std::string remote = dir.file("remote.txt");
    ZtParms net("RIDOVAZO");
    net.setIniPath(ini);
    net.parse("-t doc -dump " + remote, ZtParmsOrigin::outside);
    EXPECT_TRUE(net.has("-dump"));
    // "-dump" is still in the set from the call before, so this also checks that a stored "-dump"
    // is not acted on by a later parse of unstated origin.
    net.parse("-x");
    net.parseArguments({"-tag", "dumping"});
    EXPECT_FALSE(std::filesystem::exists(remote));
    // The command line parse above wrote this file; without removing it the last check could not
    // tell whether the next parse writes.
    std::filesystem::remove(listed);
    net.parse("-tag dumping");
    EXPECT_FALSE(std::filesystem::exists(listed));
}

TEST_F(ZtParmsTag, DumpWithoutAValueWritesZtParmsDebugInTheCurrentFolder) {
    const auto before = std::filesystem::current_path();
    // The default name is relative, so the test moves into its temporary folder. The current
    // folder belongs to the whole process and is put back right after the parse, for the tests
    // that follow.
    std::filesystem::current_path(dir.path());
    ZtParms parms;
    parms.parse("-a \"x y\" -dump", ZtParmsOrigin::commandLine);
    std::filesystem::current_path(before);
    EXPECT_EQ(read_file(dir.file("ZtParms.debug")), "-a=x y\n-dump=null\n");
}

TEST_F(ZtParmsTag, UnwritableDumpIsIgnored) {
    ZtParms parms;
    // The folder in the path does not exist, so nothing can be written, and parse() goes on
    // silently. A direct dump() reports failure by returning false, here because its target is a
    // folder.
    EXPECT_NO_THROW(
        parms.parse("-a 1 -dump " + dir.file("no/such/folder/x"), ZtParmsOrigin::commandLine));
    EXPECT_FALSE(parms.dump(dir.path().string()));
}

}  // namespace

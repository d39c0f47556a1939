/*
 * Writes small ini files into a temporary folder and reads keys back with ZtReadProfileString,
 * comparing the answer with the expected text. One test puts many odd spellings into a single file
 * and looks them up from a table; the other cuts long values and defaults to a given size. In the
 * table "(default)" means not found, while an empty expected text means found but empty.
 */
#include "lorvin/model/ZtIniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(ZtIniFile, FollowsTheProfileRules) {
    test_support::temp_dir dir;
    const std::string ini = dir.file("rules.ini");
    std::ofstream(ini, std::ios::binary) << "\xEF\xBB\xBF"
                                            "top=outside any section\n"
                                            "[First]\n"
                                            "key=first section\n"
                                            "; key=a comment\n"
                                            "[ Viewer ]\r\n"
                                            "\tSpaced Key \t=  a value with blanks \t\r\n"
                                            "dup=one\n"
                                            "DUP=two\n"
                                            "eq = a=b\n"
                                            "dq = \"quoted\"\n"
                                            "sq = ' kept blanks '\n"
                                            "mixed = \"half'\n"
                                            "lone = \"\n"
                                            "no equals sign\n"
                                            "empty =\n"
                                            "[Unclosed\n"
                                            "u=unclosed\n";
    // The array keeps the inner NUL, where a plain C string would end; sizeof counts the closing
    // NUL too, hence the minus one. The value read back stops at the inner NUL, as "ab".
    const char tail[] = "[Other]\nnul = ab\0cd\n[viewer]\nlate=second copy\n";
    std::ofstream(ini, std::ios::binary | std::ios::app) << std::string(tail, sizeof tail - 1);
    // Keys match without case, so "dup" and "DUP" are one key and the first wins. Quotes are
    // dropped only as a matching pair around the value: "quoted" loses them, while "half' and a
    // lone quote stay as they are.
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"viewer", "spaced key", "a value with blanks"},
        {"VIEWER", "SPACED KEY", "a value with blanks"},
        {"First", "key", "first section"},
        {"viewer", "key", "(default)"},
        {"viewer", "top", "(default)"},
        {"viewer", "dup", "one"},
        {"viewer", "eq", "a=b"},
        {"viewer", "dq", "quoted"},
        {"viewer", "sq", " kept blanks "},
        {"viewer", "mixed", "\"half'"},
        {"viewer", "lone", "\""},
        {"viewer", "no equals sign", "(default)"},
        {"viewer", "; key", "(default)"},
        {"First", "; key", "(default)"},
        {"viewer", "empty", ""},
        {"Unclosed", "u", "unclosed"},
        {"Other", "nul", "ab"},
        {"viewer", "late", "(default)"},  // only the first section of a name counts
        {"none", "key", "(default)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZtReadProfileString(ini, c.section, c.key, "(default)"), c.expected)
            << "[" << c.section << "] " << c.key;
    }
}

TEST(ZtIniFile, ValuesAreCutToTheBuffer) {
    test_support::temp_dir dir;
    const std::string ini = dir.file("long.ini");
    std::ofstream(ini) << "[s]\nk=" << std::string(2000, 'v') << "\n";
    // The size counts one byte more than the result may hold: 5 gives four bytes, and 4 cuts
    // "default" to "def", so the default is bounded too. Without a size the bound is 1023 bytes.
    EXPECT_EQ(ZtReadProfileString(ini, "s", "k", ""), std::string(1023, 'v'));
    EXPECT_EQ(ZtReadProfileString(ini, "s", "k", "", 5), "vvvv");
    EXPECT_EQ(ZtReadProfileString(ini, "s", "x", "default", 4), "def");
    EXPECT_EQ(ZtReadProfileString(dir.file("absent.ini"), "s", "k", "d"), "d");
}

}  // namespace

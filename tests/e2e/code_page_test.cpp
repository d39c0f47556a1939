// The code page setting of the built dolm: refused values, the XML reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
        "DOLM_CODEPAGE non valida: \"%\" (valori ammessi: 1252, 437, 850, 852, 858, 866)\n";
    for (const std::string value : {"850x", "1251", "cp437", "utf-8"}) {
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
    const std::string declaration_1252 = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    ASSERT_EQ(reference.out.rfind(declaration_1252, 0), 0u) << reference.out;
    const std::string rest = reference.out.substr(declaration_1252.size());
    EXPECT_NE(rest.find("<text cpi=\"10\">\xC9\xCD\xBB \x82t\x82 &amp; \x01</text>"),
              std::string::npos)
        << rest;

    const struct {
        const char* page;
        const char* encoding;
    } cases[] = {{"1252", "iso-8859-1"}, {"437", "IBM437"}, {"850", "IBM850"},
                 {"852", "IBM852"},      {"858", "IBM858"}, {"866", "IBM866"}};
    for (const auto& c : cases) {
        process_result r = dolm_with_page(c.page, {"-xml"}, input);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out,
                  std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n" + rest)
            << c.page;
    }
}

}  // namespace

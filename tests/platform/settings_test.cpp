// The settings record: the environment over the settings file over the defaults, where each value
// came from, the file's strict checks, the packaged file, and the environment of children.
#include "dolm/platform/settings.h"

#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using dolm::read_settings;
using dolm::setting_origin;
using kind = setting_origin::kind_type;

// Folds an origin into one string so that the tables below can compare it in a column. Only a file
// origin carries a line number; a built-in one leaves the switch and becomes "default".
std::string origin_text(const dolm::settings& s, const std::string& key) {
    const setting_origin o = s.origin(key);
    switch (o.kind) {
        case kind::file:
            return "file:" + std::to_string(o.line);
        case kind::environment:
            return "environment";
        case kind::built_in:
            break;
    }
    return "default";
}

TEST(Settings, EnvironmentWinsOverTheFileAndTheFileOverTheDefaults) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file,
                             "# the server's own\n"
                             "\n"
                             "DOLM_IDLE_TIMEOUT=300\n"
                             "  DOLM_MAX_CONNECTIONS = 20  \r\n"
                             "DOLM_CODEPAGE=850\n"
                             "DOLM_LOG_MAX_BYTES=5000\n"
                             "DOLM_LOG_MAX_BYTES=6000\n"
                             "DOLM_PAPER=\n");
    const dolm::settings s = read_settings(
        {"DOLM_MAX_CONNECTIONS=7", "DOLM_CODEPAGE=abc", "DOLM_IDLE_TIMEOUT=", "PATH=/bin",
         "DOLM_CLIENT_TIMEOUT=60", "HOME=/home/u", "NOT_AN_ASSIGNMENT"},
        file);
    // Values are compared as text so that numbers, durations and strings fit one table.
    const struct {
        const char* key;
        std::string value;
        const char* expected;
        const char* origin;
    } rows[] = {
        // the file's value; an empty variable counts as unset
        {"DOLM_IDLE_TIMEOUT", std::to_string(s.idle_timeout.count()), "300", "file:3"},
        // blanks and a carriage return around the file's key and value are passed over
        {"DOLM_MAX_CONNECTIONS", std::to_string(s.max_connections), "7", "environment"},
        // the environment's text is checked where it is used, as it always was
        {"DOLM_CODEPAGE", s.code_page, "abc", "environment"},
        // the last line of a key holds; an empty value leaves the default
        {"DOLM_LOG_MAX_BYTES", std::to_string(s.log_max_bytes), "6000", "file:7"},
        {"DOLM_PAPER", s.paper, "", "default"},
        {"DOLM_CLIENT_TIMEOUT", std::to_string(s.client_timeout.count()), "60", "environment"},
        {"HOME", s.home, "/home/u", "environment"},
        {"DOLM_MAX_BITMAP_BYTES", std::to_string(s.max_bitmap_bytes), "268435456", "default"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.value, r.expected) << r.key;
        EXPECT_EQ(origin_text(s, r.key), r.origin) << r.key;
    }
    EXPECT_EQ(s.file_read, file);
    // All seven strings passed in are kept as they came, among them the empty variable, the one
    // that is no setting and the one without an equals sign.
    EXPECT_EQ(s.environment.size(), 7u);
}

TEST(Settings, AnUnusableVariableLeavesTheValueBelowIt) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file, "DOLM_IDLE_TIMEOUT=300\n");
    // Not a number, zero, negative, and digits followed by a letter: each is passed over without
    // an error, unlike the same text in the file, which throws.
    for (const char* text : {"abc", "0", "-5", "12x"}) {
        const dolm::settings s = read_settings({std::string("DOLM_IDLE_TIMEOUT=") + text}, file);
        EXPECT_EQ(s.idle_timeout.count(), 300) << text;
        const dolm::settings no_file = read_settings({std::string("DOLM_IDLE_TIMEOUT=") + text});
        EXPECT_EQ(no_file.idle_timeout.count(), 120) << text;
        // The variable is present in the environment, yet the key does not count as set, because
        // its text was not used.
        EXPECT_FALSE(no_file.is_set("DOLM_IDLE_TIMEOUT")) << text;
    }
    // Numbers are cut to the largest setting; the compression threads to 16.
    const dolm::settings s =
        read_settings({"DOLM_MAX_BITMAP_BYTES=99999999999999999999999", "DOLM_PDF_THREADS=40"});
    // The text is far above what 64 bits hold (about 1.8e19), so the parser must stop at the limit
    // and neither wrap around nor reject the value.
    EXPECT_EQ(s.max_bitmap_bytes, dolm::max_setting);
    EXPECT_EQ(s.pdf_threads, 16u);
}

TEST(Settings, ABadLineNamesTheFileTheLineAndTheKey) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    const struct {
        const char* line;
        std::string error;  // after "<file>:2: "
    } rows[] = {
        {"DOLM_IDLE_TIMEOUT=abc",
         "DOLM_IDLE_TIMEOUT: valore non valido \"abc\" (atteso un numero intero maggiore di 0)"},
        {"DOLM_MAX_CONNECTIONS=0",
         "DOLM_MAX_CONNECTIONS: valore non valido \"0\" (atteso un numero intero maggiore di 0)"},
        {"DOLM_PDF_THREADS=many",
         "DOLM_PDF_THREADS: valore non valido \"many\" (atteso un numero intero da 0 a 16)"},
        // checked at once in the file, where the environment's is checked when it is used
        {"DOLM_CODEPAGE=65002",
         "DOLM_CODEPAGE non valida: \"65002\" (valori ammessi: 1252, 437, "
         "850, 852, 858, 866, 65001, utf-8)"},
        {"DOLM_PAPER=a44", "DOLM_PAPER: formato di carta sconosciuto: a44"},
        {"DOLM_NO_SUCH=1", "DOLM_NO_SUCH: chiave sconosciuta"},
        {"DOLM_CLIENT_TIMEOUT=60", "DOLM_CLIENT_TIMEOUT: si imposta nell'ambiente, non nel file"},
        {"HOME=/root", "HOME: si imposta nell'ambiente, non nel file"},
        {"DOLM_IDLE_TIMEOUT 300", "DOLM_IDLE_TIMEOUT 300: riga non valida (attesa CHIAVE=valore)"},
    };
    for (const auto& r : rows) {
        test_support::write_file(file, std::string("# comment\n") + r.line + "\n");
        try {
            // The environment holds a good idle timeout, but the file's bad one still has to
            // throw: a value that would be overridden is checked all the same.
            read_settings({"DOLM_IDLE_TIMEOUT=5"}, file);
            // Reached only when nothing was thrown; without it an accepted bad line would pass the
            // test unnoticed.
            ADD_FAILURE() << r.line << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), file + ":2: " + r.error);
        }
    }
}

TEST(Settings, AMissingFileIsAnErrorOnlyWhenNamed) {
    test_support::temp_dir dir;
    const std::string missing = dir.file("none.conf");
    const dolm::settings s = read_settings({}, missing);
    EXPECT_EQ(s.idle_timeout.count(), 120);
    EXPECT_EQ(s.file_read, "");
    // With the third argument true the file has to be readable. A directory exists but cannot be
    // read as a file, and it gets the same message as a missing path.
    for (const std::string& path : {missing, dir.path().string()}) {
        try {
            read_settings({}, path, true);
            ADD_FAILURE() << path << ": read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "impossibile leggere il file di impostazioni: " + path);
        }
    }
}

// The packaged file lists every key the file takes, commented out with its default, in the
// table's order, and as it stands it changes nothing.
TEST(Settings, PackagedFileListsEveryKeyWithItsDefault) {
    const std::string path = std::string(test_support::source_dir()) + "/packaging/dolm.conf";
    std::ifstream file(path);
    // Stops here when the file cannot be opened; otherwise the list below would be empty and the
    // failure would look like missing keys.
    ASSERT_TRUE(file) << path;
    // The whole line has to match, with the key directly after the hash sign. Prose such as "#
    // some text" has a space there and is passed over, while an empty default still matches.
    static const std::regex commented(R"(#([A-Z_]+)=(.*))");
    std::vector<std::pair<std::string, std::string>> listed;
    for (std::string line; std::getline(file, line);) {
        std::smatch m;
        if (std::regex_match(line, m, commented)) listed.emplace_back(m[1], m[2]);
    }
    // Comparing vectors of pairs checks the keys, their defaults and their order at once, so a new
    // key in the table needs its line at the same place in the packaged file.
    EXPECT_EQ(listed, dolm::file_setting_defaults());
    // Read as a named file, so failing to read it would throw. No origins means that no key took
    // its value from the file or the environment.
    const dolm::settings s = read_settings({}, path, true);
    EXPECT_TRUE(s.origins.empty());
}

TEST(Settings, DescriptionGivesEveryValueAndItsOrigin) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file, "DOLM_IDLE_TIMEOUT=300\n");
    const std::string text =
        dolm::describe_settings(read_settings({"DOLM_MAX_CONNECTIONS=7"}, file));
    EXPECT_EQ(text.substr(0, text.find('\n')), "File di impostazioni: " + file);
    // The elements of a braced list in a range-for must share one type, so the plain literals are
    // wrapped in std::string to match the concatenated first one.
    for (const std::string& line : {"DOLM_IDLE_TIMEOUT=300  (" + file + ":1)",
                                    std::string("DOLM_MAX_CONNECTIONS=7  (ambiente)"),
                                    std::string("DOLM_CODEPAGE=1252  (predefinito)"),
                                    std::string("DOLM_PAPER=  (predefinito)")}) {
        // The newlines on both sides force a match of the full line, so a longer value or a
        // trailing remark would not pass. An empty value leaves only the two blanks before its
        // origin.
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
    }
    // The 31 characters are the 29 of the heading, its newline and the first letter of the next
    // line, which shows that the keys follow without a blank line.
    EXPECT_EQ(dolm::describe_settings(dolm::settings{}).substr(0, 31),
              "File di impostazioni: nessuno\nD");
}

TEST(Settings, ChildrenGetTheProgramsEnvironmentWithTheirChanges) {
    const dolm::settings s = read_settings({"PATH=/bin", "A=1", "AB=2", "NOTIFY_SOCKET=@x"});
    EXPECT_EQ(dolm::child_environment(s), s.environment);
    // An assignment drops the old entry of that name and goes to the end, so A=3 comes after AB=2.
    // A bare name removes the variable. Names are compared whole: changing A leaves AB alone.
    EXPECT_EQ(dolm::child_environment(s, {"A=3", "NOTIFY_SOCKET", "C=4"}),
              (std::vector<std::string>{"PATH=/bin", "AB=2", "A=3", "C=4"}));
}

}  // namespace

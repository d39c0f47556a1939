// The viewer's settings record, read from a given environment.
#include "lorvin/model/ZtSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// The stream is a temporary, so the file is truncated, written and closed when the statement ends,
// and the code under test can read it at once. Empty bytes still leave an empty file behind. A
// failed open goes unreported here.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ZtSettings, ReadFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    // Stands in for literal values when the test checks fields that no case sets.
    const ZtSettings defaults;
    // Between them the cases fix the fallbacks: USER wins over LOGNAME, an empty USER counts as
    // unset, and with neither the name is "user". "1e9" is refused as a whole rather than read as
    // 1, and a page limit of 0 also gives the default.
    struct Case {
        const char* why;
        Env env;
        std::string codePage, screenshot, user;
        // The default is 2^30 bytes. The 23-digit number does not fit in 64 bits, and is expected
        // to end at the ceiling of 2^40 instead of wrapping or falling back to the default.
        std::uint64_t maxBytes;
        std::size_t maxPages;
    } cases[] = {
        {"nothing set", {}, "", "", "user", std::uint64_t{1} << 30, 1000000},
        {"every key",
         {{"LORVIN_CODEPAGE", "850"},
          {"LORVIN_SCREENSHOT", "/tmp/s.png"},
          {"USER", "anna"},
          {"LOGNAME", "bruno"},
          {"LORVIN_SOURCE_MAX_BYTES", "5000"},
          {"LORVIN_SOURCE_MAX_PAGES", "7"}},
         "850",
         "/tmp/s.png",
         "anna",
         5000,
         7},
        {"LOGNAME without USER",
         {{"LOGNAME", "bruno"}, {"USER", ""}},
         "",
         "",
         "bruno",
         std::uint64_t{1} << 30,
         1000000},
        {"numbers that are not: the defaults",
         {{"LORVIN_SOURCE_MAX_BYTES", "1e9"}, {"LORVIN_SOURCE_MAX_PAGES", "0"}},
         "",
         "",
         "user",
         std::uint64_t{1} << 30,
         1000000},
        {"a huge number is cut",
         {{"LORVIN_SOURCE_MAX_BYTES", "99999999999999999999999"}},
         "",
         "",
         "user",
         std::uint64_t{1} << 40,
         1000000},
    };
    for (const Case& c : cases) {
        // An absent key gives null and a key set to nothing gives "", so a case can tell the two
        // apart. The pointers lead into the case's own map, which outlives the call.
        const ZtSettings s = ZtReadSettingsFrom([&](const char* name) -> const char* {
            const auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(s.codePage, c.codePage) << c.why;
        EXPECT_EQ(s.screenshot, c.screenshot) << c.why;
        EXPECT_EQ(s.user, c.user) << c.why;
        EXPECT_EQ(s.sourceDocument.maxBytes, c.maxBytes) << c.why;
        EXPECT_EQ(s.sourceDocument.maxPages, c.maxPages) << c.why;
        EXPECT_EQ(s.fileDocument.maxLineBytes, defaults.fileDocument.maxLineBytes) << c.why;
        EXPECT_EQ(s.source.optionDeadlineMs, defaults.source.optionDeadlineMs) << c.why;
    }
}

TEST(ZtSettings, CodesAndTheStateFile) {
    test_support::temp_dir dir;
    const std::string ini = dir.file("zelta.ini");
    struct Case {
        const char* why;
        const char* variable;  // LORVIN_CODES, or null
        // The section is written both as [Lorvin] and [lorvin], and the key with and without
        // blanks around "=", so either spelling must be read.
        std::string iniText;
        ZtCodes codes;
        // An unknown value falls back to ZtCodes::lorvin and leaves exactly one warning, whether
        // it came from the variable or the INI file.
        bool warned;
    } cases[] = {
        {"nothing set", nullptr, "", ZtCodes::lorvin, false},
        {"the variable", "dolm", "", ZtCodes::dolm, false},
        {"any case", "DOLM", "", ZtCodes::dolm, false},
        {"the INI key", nullptr, "[Lorvin]\ncodes = dolm\n", ZtCodes::dolm, false},
        {"the variable wins", "lorvin", "[lorvin]\ncodes=dolm\n", ZtCodes::lorvin, false},
        {"an unknown value", "epson", "", ZtCodes::lorvin, true},
        {"an unknown INI value", nullptr, "[lorvin]\ncodes=x\n", ZtCodes::lorvin, true},
    };
    for (const Case& c : cases) {
        // Written even when the text is empty, because all cases share one path. Otherwise "an
        // unknown value" would run with the codes=dolm left by the case before it.
        write_file(ini, c.iniText);
        const std::map<std::string, std::string> env = {{"LORVIN_INI", ini},
                                                        {"HOME", "/home/anna"}};
        const ZtSettings s = ZtReadSettingsFrom([&](const char* name) -> const char* {
            // Answered apart from the map because c.variable may be null, and a std::string cannot
            // be built from a null pointer.
            if (std::string(name) == "LORVIN_CODES") return c.variable;
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(s.codes, c.codes) << c.why;
        EXPECT_EQ(s.warnings.size(), c.warned ? 1u : 0u) << c.why;
        // The state sits in the user's settings folder, whichever INI file is read.
        EXPECT_EQ(s.statePath, "/home/anna/.config/zelta/lorvin.ini") << c.why;
    }
    // With every variable unset there is no home to build the state path from, so it stays empty.
    const ZtSettings homeless = ZtReadSettingsFrom([](const char*) { return nullptr; });
    EXPECT_EQ(homeless.statePath, "");
}

TEST(ZtSettings, IniPathFollowsTheUserThenTheMachineUnlessLorvinIniSaysOtherwise) {
    test_support::temp_dir dir;
    const std::string config = dir.file("config");
    const std::string home = dir.file("home");
    const std::string machine = dir.file("etc.ini");
    const std::string xdg_file = config + "/zelta/zelta.ini";
    const std::string home_file = home + "/.config/zelta/zelta.ini";
    const struct {
        std::vector<std::string> existing;
        // Null means unset, and an empty string is expected to behave the same way.
        const char* lorvin_ini;
        // Only an absolute folder counts: "relative/config" is passed over and the path under home
        // is expected.
        const char* config_home;
        std::string expected;
    } cases[] = {
        // nothing exists: the user's path, the one a user should create
        {{}, nullptr, config.c_str(), xdg_file},
        {{}, nullptr, nullptr, home_file},
        {{}, nullptr, "relative/config", home_file},
        {{}, "", nullptr, home_file},
        // the machine's file serves when the user has none; the user's own wins
        {{machine}, nullptr, config.c_str(), machine},
        {{machine, xdg_file}, nullptr, config.c_str(), xdg_file},
        {{machine, home_file}, nullptr, nullptr, home_file},
        {{machine, home_file}, nullptr, config.c_str(), machine},
        // LORVIN_INI wins over every file, existing or not
        {{machine, xdg_file}, "/elsewhere/v.ini", config.c_str(), "/elsewhere/v.ini"},
    };
    for (const auto& c : cases) {
        // Files of earlier cases must not survive. The case with the machine's and the home file
        // expects the machine's, but an xdg_file left from two cases before would win over it.
        // Removing a path that does not exist is no error.
        std::filesystem::remove_all(config);
        std::filesystem::remove_all(home);
        std::filesystem::remove(machine);
        for (const std::string& file : c.existing) {
            // An output stream creates no folders, so they must exist before the file is written.
            std::filesystem::create_directories(std::filesystem::path(file).parent_path());
            write_file(file, "[S]\n");
        }
        EXPECT_EQ(ZtIniPathFrom(c.lorvin_ini, c.config_home, home.c_str(), machine), c.expected)
            << c.existing.size() << " files, LORVIN_INI " << (c.lorvin_ini ? c.lorvin_ini : "unset")
            << ", XDG_CONFIG_HOME " << (c.config_home ? c.config_home : "unset");
    }
    // Without any home, the machine's file.
    EXPECT_EQ(ZtIniPathFrom(nullptr, nullptr, nullptr, machine), machine);
}

}  // namespace

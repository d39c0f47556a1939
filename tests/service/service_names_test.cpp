// Names derived from an endpoint, and the quoting of command lines written into unit files and
// autostart entries.
#include "dolm/service/service_names.h"

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/service/service_systemd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ServiceNames, NamesFollowTheEndpoint) {
    EXPECT_EQ(dolm::service_name("printhost", "60000"), "dolm-printhost-60000");
    EXPECT_EQ(dolm::service_name("127.0.0.1", "ipp"), "dolm-127.0.0.1-ipp");
    EXPECT_EQ(dolm::display_name("printhost", "60001"), "Servizio DOLM su printhost:60001");
}

TEST(ServiceNames, EndpointThatCannotNameAFileIsRefused) {
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"../../etc/x", "1"},                    // reaches out of the folder
        {"host", "60000/x"},                     //
        {"host\nExecStartPre=/bin/false", "1"},  // would add a line to a unit
        {"host", std::string("6\0", 2)},
        {"host\t", "1"},
    };
    for (const auto& [host, port] : bad) {
        EXPECT_THROW(dolm::service_name(host, port), std::runtime_error) << host << ' ' << port;
    }
}

TEST(ServiceNames, SystemdWordsReadBackExactly) {
    const std::vector<std::string> words = {
        "/usr/bin/dolm",   "/opt/my printers/dolm", "/q\"uote/dolm", "/back\\slash/dolm",
        "/pct%n/dolm",     "/dollar$HOME/dolm",     "100%%",         "",
        "/new\nline/dolm", "/\\x41/dolm",           "/tab\t\x7f",  // control characters, a
                                                                   // lookalike escape
    };
    for (const std::string& word : words) {
        const std::string line = dolm::systemd_word(word) + " -service " + dolm::systemd_word(word);
        const std::vector<std::string> expected = {word, "-service", word};
        EXPECT_EQ(dolm::split_systemd_command(line), expected) << line;
    }
    EXPECT_EQ(dolm::systemd_word("/a b/%i$x"), "\"/a b/%%i$$x\"");
    EXPECT_EQ(dolm::systemd_value("Servizio 100% su h:1"), "Servizio 100%% su h:1");
    EXPECT_THROW(dolm::split_systemd_command("\"/open/quote -service h:1"), std::runtime_error);
    // A line end never reaches the unit file as such (it would start a new setting).
    EXPECT_EQ(dolm::systemd_word("/a\nExecStartPre=/x"), "\"/a\\x0aExecStartPre=/x\"");
}

TEST(ServiceNames, DesktopExecWordsFollowTheEntryQuoting) {
    const struct {
        const char* word;
        const char* value;  // as written after Exec=
    } cases[] = {
        {"/usr/bin/dolm", R"("/usr/bin/dolm")"},
        {"/opt/my printers/dolm", R"("/opt/my printers/dolm")"},
        {"/a\"b", R"("/a\\"b")"},       // \" inside quotes, then \ doubled as a string value
        {"/a\\b", R"("/a\\\\b")"},      // \\ inside quotes, each doubled again
        {"/a$b`c", R"("/a\\$b\\`c")"},  //
        {"/50%/dolm", R"("/50%%/dolm")"},
        {"/a\nExec=/x", R"("/a\nExec=/x")"},  // a line end stays inside the value
    };
    for (const auto& c : cases) EXPECT_EQ(dolm::desktop_exec_word(c.word), c.value) << c.word;
}

TEST(ServiceNames, PlainWordsNeedNoQuoting) {
    EXPECT_TRUE(dolm::plain_word("127.0.0.1:60000"));
    EXPECT_TRUE(dolm::plain_word("print-host_2:ipp"));
    for (const char* word : {"", "a b", "a%b", "a$b", "a\"b", "a\\b", "a'b"}) {
        EXPECT_FALSE(dolm::plain_word(word)) << word;
    }
}

TEST(ServiceNames, TemplatesFillKnownKeysOnly) {
    EXPECT_EQ(
        dolm::fill_template("A={{a}}\nB={{b}}{{a}}\nC={{c}}\n{{open", {{"a", "1"}, {"b", "{{a}}"}}),
        "A=1\nB={{a}}1\nC={{c}}\n{{open");
}

// The system service of an installed program uses the system's places; a console server, root's
// too, only its user's.
TEST(ServicePlaces, BuildTreeKeepsThemBesideTheProgramInstalledUsesTheSystemsPlaces) {
    const struct {
        const char* program;
        const char* override_folder;
        bool system_service;
        const char* user_cache;
        const char* log;
        const char* cache;
        bool installed;
    } cases[] = {
        // built from source: beside the program, also deeper in the tree
        {"/src/build/dolm/dolm", "", false, "/home/u/.cache", "/src/build/dolm", "/src/build/dolm",
         false},
        {"/src/build/dolm", "", false, "", "/src/build", "/src/build", false},
        // installed: the service's the system's places, a console server's its user's
        {"/usr/bin/dolm", "", true, "/home/u/.cache", "/var/log/dolm", "/var/cache/dolm", true},
        {"/usr/bin/dolm", "", false, "/home/u/.cache", "/home/u/.cache/dolm", "/home/u/.cache/dolm",
         true},
        {"/usr/bin/dolm", "", false, "/root/.cache", "/root/.cache/dolm", "/root/.cache/dolm",
         true},
        {"/usr/bin/dolm", "", false, "", "", "", true},
        // a folder beside the build tree whose name starts the same is not inside it
        {"/src/build-old/dolm", "", true, "", "/var/log/dolm", "/var/cache/dolm", true},
        // DOLM_SERVICE_DIR holds both, wherever the program is
        {"/usr/bin/dolm", "/srv/d", true, "/home/u/.cache", "/srv/d", "/srv/d", false},
        {"/src/build/dolm/dolm", "/srv/d", false, "", "/srv/d", "/srv/d", false},
    };
    for (const auto& c : cases) {
        const dolm::service_places places = dolm::choose_service_places(
            {c.program, "/src/build", c.override_folder, c.system_service, c.user_cache});
        EXPECT_EQ(places.log_folder, c.log) << c.program << " " << c.override_folder;
        EXPECT_EQ(places.cache_folder, c.cache) << c.program << " " << c.override_folder;
        EXPECT_EQ(places.installed, c.installed) << c.program << " " << c.override_folder;
    }
}

TEST(ServiceUnit, InstalledSourceBuiltAndRedirectedUnits) {
    const dolm::service_places system{"/var/log/dolm", "/var/cache/dolm", true};
    const dolm::service_places home{"/home/u/dolm/build", "/home/u/dolm/build", false};
    const dolm::service_places redirected{"/srv/dolm 1%", "/srv/dolm 1%", false};
    const struct {
        dolm::unit_settings settings;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {{"0.0.0.0", "60000", "/usr/bin/dolm", system, "", "dolm", ""},
         {"ExecStart=\"/usr/bin/dolm\" -service 0.0.0.0:60000", "User=dolm", "Group=dolm",
          "LogsDirectory=dolm\nLogsDirectoryMode=0750\nCacheDirectory=dolm\nCacheDirectoryMode="
          "0750\n",
          "ProtectHome=yes"},
         {"Environment=", "ReadWritePaths="}},
        {{"0.0.0.0", "60000", "/usr/local/bin/dolm", system, "", "", ""},
         {"ExecStart=\"/usr/local/bin/dolm\" -service 0.0.0.0:60000"},
         {"User=", "Group="}},
        // a build under a home folder: the home stays visible, read-only but for the build
        {{"h", "1", "/home/u/dolm/build/dolm", home, "", "", ""},
         {"ProtectHome=read-only", "ReadWritePaths=\"/home/u/dolm/build\""},
         {"ProtectHome=yes"}},
        {{"h", "1", "/usr/bin/dolm", redirected, "/srv/dolm 1%", "dolm", ""},
         {"Environment=\"DOLM_SERVICE_DIR=/srv/dolm 1%%\"", "ReadWritePaths=\"/srv/dolm 1%%\""},
         {}},
        // the code page set at installation goes with the service
        {{"h", "1", "/usr/bin/dolm", system, "", "dolm", "850"},
         {"Environment=\"DOLM_CODEPAGE=850\""},
         {}},
        {{"h", "1", "/usr/bin/dolm", redirected, "/srv/d", "dolm", "437"},
         {"Environment=\"DOLM_SERVICE_DIR=/srv/d\" \"DOLM_CODEPAGE=437\""},
         {}},
    };
    const std::vector<std::string> always = {"Type=notify",
                                             "Restart=on-failure",
                                             "Documentation=man:dolm(1)",
                                             "NoNewPrivileges=yes",
                                             "ProtectSystem=strict",
                                             "PrivateTmp=yes",
                                             "WantedBy=multi-user.target"};
    for (const auto& c : cases) {
        const std::string text = dolm::unit_text(c.settings);
        for (const std::vector<std::string>* lines : {&always, &c.present}) {
            for (const std::string& line : *lines) {
                EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
            }
        }
        for (const std::string& start : c.absent) {
            EXPECT_EQ(text.find("\n" + start), std::string::npos) << start << "\n" << text;
        }
        EXPECT_EQ(text.find("{{"), std::string::npos) << text;
    }
}

// systemd's own check of the unit an installed program writes: no unknown key, no value it
// cannot parse.
TEST(ServiceUnit, SystemdAcceptsTheUnit) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "no " << analyze;
    test_support::temp_dir dir;
    const std::string program = dir.file("dolm");
    test_support::write_file(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const dolm::service_places system{"/var/log/dolm", "/var/cache/dolm", true};
    const std::string unit = dir.file("dolm-0.0.0.0-60000.service");
    test_support::write_file(
        unit, dolm::unit_text({"0.0.0.0", "60000", program, system, "/srv/x", "dolm", "850"}));
    const test_support::process_result r =
        test_support::run_process({analyze, "verify", "--man=no", unit});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

// The confinement as systemd itself scores it: 2.0 or less is "OK".
TEST(ServiceUnit, ConfinedToAnExposureOfTwoOrLess) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    if (!std::filesystem::exists(analyze)) GTEST_SKIP() << "no " << analyze;
    test_support::temp_dir dir;
    const dolm::service_places system{"/var/log/dolm", "/var/cache/dolm", true};
    const std::string unit = dir.file("dolm-0.0.0.0-60000.service");
    test_support::write_file(
        unit, dolm::unit_text({"0.0.0.0", "60000", "/usr/bin/dolm", system, "", "dolm", ""}));
    const test_support::process_result r =
        test_support::run_process({analyze, "security", "--offline=true", "--no-pager", unit});
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.out, m, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
        << r.out << r.err;
    EXPECT_LE(std::stod(m[1]), 2.0) << r.out;
    const std::string text = test_support::read_file(unit);
    EXPECT_NE(text.find("\nMemoryMax=2147483648\n"), std::string::npos);
    EXPECT_NE(text.find("\nTasksMax=512\n"), std::string::npos);
}

}  // namespace

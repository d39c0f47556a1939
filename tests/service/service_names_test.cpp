// Names derived from an endpoint, and the quoting of command lines written into unit files and
// autostart entries.
#include "dolm/service/service_names.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace

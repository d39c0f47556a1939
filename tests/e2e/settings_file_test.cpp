// The built dolm and its settings: "dolm --settings" shows each value and where it came from, a
// print server takes its settings file (DOLM_CONFIG), and a line it cannot use stops it.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/errors.h"
#include "dolm/platform/socket_handle.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::process_options;
using test_support::process_result;

process_result dolm(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env) {
    return test_support::run_dolm(args, env);
}

TEST(SettingsFile, SettingsShowEachValueAndItsOrigin) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file, "# a comment\nDOLM_IDLE_TIMEOUT=300\nDOLM_MAX_CONNECTIONS=50\n");
    const process_result shown =
        dolm({"--settings"}, {{"DOLM_CONFIG", file}, {"DOLM_MAX_CONNECTIONS", "7"}});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    for (const std::string& line :
         {"File di impostazioni: " + file, "DOLM_IDLE_TIMEOUT=300  (" + file + ":2)",
          std::string("DOLM_MAX_CONNECTIONS=7  (ambiente)"),
          std::string("DOLM_LOG_MAX_BYTES=10485760  (predefinito)"),
          "DOLM_CONFIG=" + file + "  (ambiente)"}) {
        EXPECT_NE(("\n" + shown.out).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                                  << shown.out;
    }
    // A program in its build tree reads no file of the machine's unless told.
    const process_result plain = dolm({"--settings"}, {{"DOLM_CONFIG", ""}});
    EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), "File di impostazioni: nessuno");
}

// The commands that start or install a server stop at a line they cannot use; the others do not
// read the file.
TEST(SettingsFile, ABadLineStopsTheServerCommands) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file, "\nDOLM_MAX_CONNECTIONS=many\n");
    const std::string error =
        file +
        ":2: DOLM_MAX_CONNECTIONS: valore non valido \"many\" (atteso un numero intero "
        "maggiore di 0)\n";
    const std::map<std::string, std::string> env = {
        {"DOLM_CONFIG", file},
        {"DOLM_SERVICE_DIR", dir.path().string()},
        {"DOLM_UNIT_DIR", dir.file("units")},
        {"DOLM_SYSTEMD_RUNTIME_DIR", dir.file("no-systemd")}};
    const std::string endpoint = "127.0.0.1:" + test_support::free_port();
    const struct {
        const char* command;
        bool reads_file;
    } rows[] = {
        {"-console", true}, {"-service", true}, {"-install", true},
        {"-start", true},   {"-stop", false},   {"-remove", false},
    };
    for (const auto& r : rows) {
        const process_result run = dolm({r.command, endpoint}, env);
        EXPECT_EQ(run.exit_code, 1) << r.command;
        EXPECT_EQ(run.err == error, r.reads_file) << r.command << ": " << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("units"))) << "a unit was installed";
    // The address allow-list is checked by the server's own parser, with the file's line too.
    test_support::write_file(file, "DOLM_ALLOW=127.0.0.1 nowhere/99\n");
    const process_result allow = dolm({"-console", endpoint}, env);
    EXPECT_EQ(allow.exit_code, 1);
    EXPECT_EQ(allow.err, file + ":1: DOLM_ALLOW non valido: nowhere/99\n");
    // A file DOLM_CONFIG names must be there.
    const process_result missing = dolm({"--settings"}, {{"DOLM_CONFIG", dir.file("none")}});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err,
              "impossibile leggere il file di impostazioni: " + dir.file("none") + "\n");
}

// The file's value reaches the server: a silent peer is closed after the file's idle time-out,
// well before the default one.
TEST(SettingsFile, TheConsoleServerTakesTheFilesValues) {
    test_support::temp_dir dir;
    const std::string file = dir.file("dolm.conf");
    test_support::write_file(file, "DOLM_IDLE_TIMEOUT=1\n");
    const std::string port = test_support::free_port();
    process_options options;
    options.env = {{"DOLM_CONFIG", file}, {"DOLM_SERVICE_DIR", dir.path().string()}};
    test_support::background_process server(
        {test_support::dolm_binary(), "-console", "127.0.0.1:" + port}, options);
    dolm::socket_handle peer;
    for (int attempt = 0;; ++attempt) {
        try {
            peer.connect("127.0.0.1", port);
            break;
        } catch (const dolm::socket_error&) {
            ASSERT_LT(attempt, 500) << "the server does not listen";
            std::this_thread::sleep_for(10ms);
        }
    }
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.wait_readable(30s)) << "the connection stayed open";
    char byte;
    try {
        EXPECT_EQ(peer.receive(&byte, 1), 0u);
    } catch (const dolm::socket_error&) {
        // closed with a reset: as good as an end of file
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    server.signal(SIGTERM);
    const process_result ended = server.wait(10s);
    EXPECT_NE(ended.out.find("recv failed (110)"), std::string::npos) << ended.out;
}

}  // namespace

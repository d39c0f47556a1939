// The built dolm as a print server: console and system service, driven by the real client on
// 127.0.0.1 and ports chosen at run time; unit files and autostart entries in temporary folders.
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/platform/stop_event.h"

#include "dolm/platform/socket_handle.h"
#include "dolm/remote/sockstream.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::background_process;
using test_support::process_options;
using test_support::process_result;
using test_support::run_process;
namespace fs = std::filesystem;

using test_support::free_port;
using test_support::lines_of;

// A log line without its timestamp; "[N] " becomes "[t] " so lines compare as texts.
std::string message_of(const std::string& line) {
    static const std::regex stamped(
        R"(\d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2} (\[[1-9]\d*\] )?(.*))");
    std::smatch m;
    if (!std::regex_match(line, m, stamped)) return "UNSTAMPED: " + line;
    return (m[1].matched ? "[t] " : "") + m[2].str();
}

std::vector<std::string> messages_of(const std::string& log) {
    std::vector<std::string> result;
    for (const std::string& line : lines_of(log)) result.push_back(message_of(line));
    return result;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The environment of every dolm the tests start: files in the test's folder, no systemd, the
// private scheduler (a scheduler that cannot be reached makes -info fail).
// The service's account: "nobody", an account every machine has, when root runs the tests (as
// CI does); else the tester's own, the only one a start may run as.
std::string service_user() {
    if (geteuid() == 0) return "nobody";
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "nobody";
}

std::map<std::string, std::string> sandbox(const test_support::temp_dir& dir) {
    std::map<std::string, std::string> env = test_support::private_cupsd::shared().env();
    env.insert({{"DOLM_SERVICE_DIR", dir.path().string()},
                {"DOLM_SERVICE_USER", service_user()},
                {"DOLM_UNIT_DIR", dir.file("units")},
                {"XDG_CONFIG_HOME", dir.file("config")},
                {"DOLM_SYSTEMD_RUNTIME_DIR", dir.file("no-systemd")}});
    return env;
}

process_result dolm(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env) {
    return test_support::run_dolm(args, env);
}

// Runs a remote command, retrying while the server is not listening yet.
process_result remote(const std::vector<std::string>& args, const std::string& endpoint,
                      const std::map<std::string, std::string>& env) {
    std::vector<std::string> with_host = args;
    with_host.insert(with_host.end(), {"-h", endpoint});
    process_result result;
    wait_until([&] {
        result = dolm(with_host, env);
        return result.err.rfind("connect failed", 0) != 0;
    });
    return result;
}

// dolm -console 127.0.0.1:PORT in the background.
struct console_server {
    explicit console_server(const test_support::temp_dir& dir)
        : port(free_port()),
          endpoint("127.0.0.1:" + port),
          env(sandbox(dir)),
          process({test_support::dolm_binary(), "-console", endpoint}, options(env)) {}
    static process_options options(const std::map<std::string, std::string>& env) {
        process_options o;
        o.env = env;
        return o;
    }
    std::string port;
    std::string endpoint;
    std::map<std::string, std::string> env;
    background_process process;
};

TEST(ConsoleServer, ServesRemoteInfoAndStopsOnEachControlEvent) {
    const struct {
        const char* how;
        int sig;  // 0: "dolm -stop host:port"
    } ways[] = {{"-stop", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
    test_support::temp_dir dir;
    const process_result local = dolm({"-info"}, sandbox(dir));
    ASSERT_EQ(local.exit_code, 0) << local.err;
    for (const auto& way : ways) {
        console_server server(dir);
        const process_result info = remote({"-info"}, server.endpoint, server.env);
        EXPECT_EQ(info.exit_code, 0) << way.how << ": " << info.err;
        EXPECT_EQ(info.out, local.out) << way.how;
        if (way.sig == 0) {
            const process_result stop = dolm({"-stop", server.endpoint}, server.env);
            EXPECT_EQ(stop.exit_code, 0) << stop.err;
        } else {
            server.process.signal(way.sig);
        }
        const process_result end = server.process.wait(10s);
        EXPECT_EQ(end.exit_code, 0) << way.how << ": " << end.err;
        EXPECT_EQ(end.err, "") << way.how;
        const std::vector<std::string> expected = {"Servizio avviato", "[t] Connesso: 127.0.0.1",
                                                   "[t] Disconnesso: 127.0.0.1",
                                                   "Servizio terminato"};
        EXPECT_EQ(messages_of(end.out), expected) << way.how;
    }
}

// An installed program (here a copy outside the build tree) run as a console server, by root
// too, keeps its bitmap cache in its user's cache folder: the system service's folders stay the
// service's own.
TEST(ConsoleServer, InstalledConsoleServerCachesInItsUsersFolder) {
    test_support::temp_dir dir;
    const fs::path program = dir.path() / "bin" / "dolm";
    fs::create_directories(program.parent_path());
    fs::copy_file(test_support::dolm_binary(), program);
    const bool service_cache_existed = fs::exists("/var/cache/dolm");
    std::map<std::string, std::string> env = test_support::private_cupsd::shared().env();
    env["HOME"] = dir.file("home");
    env["XDG_CACHE_HOME"] = "";
    env["DOLM_SYSTEMD_RUNTIME_DIR"] = dir.file("no-systemd");
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    process_options options;
    options.env = env;
    background_process server({program.string(), "-console", endpoint}, options);
    test_support::write_file(dir.file("bg.bmp"), test_support::make_bmp({16, 16}));
    test_support::write_file(dir.file("doc.prn"), "una riga\n");
    const process_result print = remote({"-prn", test_support::private_cupsd::pdf_queue, "-f",
                                         dir.file("doc.prn"), "-bg", dir.file("bg.bmp")},
                                        endpoint, env);
    EXPECT_EQ(print.exit_code, 0) << print.err << server.output_so_far();
    EXPECT_EQ(dolm({"-stop", endpoint}, env).exit_code, 0);
    const process_result served = server.wait(10s);
    EXPECT_EQ(served.exit_code, 0) << served.out << served.err;
    const fs::path cache =
        dir.path() / "home" / ".cache" / "dolm" / ("dolm-127.0.0.1-" + port + ".cache");
    std::string listing;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "home"))
        listing += entry.path().string() + "\n";
    ASSERT_TRUE(fs::is_directory(cache)) << listing << served.out;
    EXPECT_FALSE(fs::is_empty(cache)) << listing;
    EXPECT_EQ(fs::exists("/var/cache/dolm"), service_cache_existed);
}

TEST(ConsoleServer, FailingConnectionLogsItsErrorWhileOthersAreServed) {
    test_support::temp_dir dir;
    console_server server(dir);
    const process_result first = remote({"-info"}, server.endpoint, server.env);
    ASSERT_EQ(first.exit_code, 0) << first.err;

    // A connection that stalls halfway through a line stays open all along.
    dolm::sockstream stalled;
    stalled.socket().connect("127.0.0.1", server.port);
    stalled << "inf" << std::flush;
    // A record that is no record: that connection ends with its error logged, without a reply.
    dolm::sockstream bad;
    bad.socket().connect("127.0.0.1", server.port);
    bad << "print-raw:not an archive\n" << std::flush;
    std::string reply;
    std::getline(bad, reply);
    EXPECT_EQ(reply, "") << "the failing command got a reply";

    // Clients at the same time are all served.
    std::vector<std::future<process_result>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::async(std::launch::async, [&server] {
            return dolm({"-info", "-h", server.endpoint}, server.env);
        }));
    }
    for (auto& client : clients) {
        const process_result r = client.get();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, first.out);
    }
    ASSERT_TRUE(server.process.signal(SIGTERM));
    const std::string log = server.process.wait(10s).out;

    // Per connection thread: 10 served whole, the stalled one ended by the stop, the bad one
    // by its error alone.
    static const std::regex thread_line(R"(\S+ \S+ \[(\d+)\] (.*))");
    std::map<std::string, std::vector<std::string>> threads;
    for (const std::string& line : lines_of(log)) {
        std::smatch m;
        if (std::regex_match(line, m, thread_line)) threads[m[1]].push_back(m[2]);
    }
    const std::vector<std::string> whole = {"Connesso: 127.0.0.1", "Disconnesso: 127.0.0.1"};
    int served = 0;
    int failed = 0;
    for (const auto& [id, messages] : threads) {
        ASSERT_EQ(messages.size(), 2u) << log;
        EXPECT_EQ(messages[0], "Connesso: 127.0.0.1");
        if (messages == whole) {
            ++served;
        } else {
            ++failed;
        }
    }
    EXPECT_EQ(threads.size(), 11u) << log;
    EXPECT_GE(served, 9) << log;  // the stalled connection may end either way
    EXPECT_GE(failed, 1) << log;
}

TEST(ConsoleServer, SecondServerForTheSameEndpointFailsToBind) {
    test_support::temp_dir dir;
    console_server first(dir);
    ASSERT_EQ(remote({"-info"}, first.endpoint, first.env).exit_code, 0);
    const process_result second = dolm({"-console", first.endpoint}, first.env);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "bind failed (98): Address already in use\n");
    EXPECT_EQ(messages_of(second.out),
              (std::vector<std::string>{"Servizio avviato", "Servizio terminato"}));
    // The first one still serves, and -stop still reaches it.
    EXPECT_EQ(dolm({"-info", "-h", first.endpoint}, first.env).exit_code, 0);
    EXPECT_EQ(dolm({"-stop", first.endpoint}, first.env).exit_code, 0);
    EXPECT_EQ(first.process.wait(10s).exit_code, 0);
}

TEST(ConsoleServer, StopWithoutServerFailsAsOpenEvent) {
    test_support::temp_dir dir;
    const process_result stop = dolm({"-stop", "127.0.0.1:" + free_port()}, sandbox(dir));
    EXPECT_EQ(stop.exit_code, 1);
    EXPECT_EQ(stop.err, "OpenEvent failed (111): Connection refused\n");
}

TEST(ConsoleServer, AutostartEntryIsInstalledAndRemoved) {
    test_support::temp_dir dir;
    const auto env = sandbox(dir);
    const std::string endpoint = "127.0.0.1:" + free_port();
    const fs::path entry =
        dir.path() / "config" / "autostart" /
        ("dolm-" + endpoint.substr(0, 9) + "-" + endpoint.substr(10) + ".desktop");
    const process_result install = dolm({"-install-startup", endpoint}, env);
    ASSERT_EQ(install.exit_code, 0) << install.err;
    const std::string program = fs::canonical(test_support::dolm_binary()).string();
    const std::string text = test_support::read_file(entry.string());
    for (const std::string& line :
         {"Exec=\"" + program + "\" -console " + endpoint, "Comment=Servizio DOLM su " + endpoint,
          "Path=" + fs::path(program).parent_path().string(), std::string("Type=Application")}) {
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(dolm({"-remove-startup", endpoint}, env).exit_code, 0);
    EXPECT_FALSE(fs::exists(entry));

    const process_result again = dolm({"-remove-startup", endpoint}, env);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "impossibile rimuovere dolm da \"Esecuzione automatica\"\n");
    // A configuration folder that is a file: no entry can be made.
    test_support::write_file(dir.file("config-file"), "");
    auto blocked = env;
    blocked["XDG_CONFIG_HOME"] = dir.file("config-file");
    const process_result refused = dolm({"-install-startup", endpoint}, blocked);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "impossibile aggiungere dolm in \"Esecuzione automatica\"\n");
}

// A folder of units and a systemctl that records its arguments, as a machine run by systemd.
struct fake_systemd {
    // `active`: the answer to "is-active" (the unit runs); every other call exits `exit_code`.
    explicit fake_systemd(const test_support::temp_dir& dir, int exit_code = 0, bool active = false)
        : env(sandbox(dir)), calls(dir.file("systemctl.calls")) {
        fs::create_directories(dir.path() / "units");
        fs::create_directories(dir.path() / "systemd-runtime");
        env["DOLM_SYSTEMD_RUNTIME_DIR"] = dir.file("systemd-runtime");
        env["DOLM_SYSTEMCTL"] = dir.file("systemctl");
        test_support::write_file(env["DOLM_SYSTEMCTL"], "#!/bin/sh\necho \"$*\" >> '" + calls +
                                                            "'\n[ \"$1\" = is-active ] && exit " +
                                                            (active ? "0" : "3") + "\nexit " +
                                                            std::to_string(exit_code) + "\n");
        fs::permissions(env["DOLM_SYSTEMCTL"], fs::perms::owner_all);
    }
    std::vector<std::string> take_calls() {
        std::error_code ignored;
        std::vector<std::string> result = fs::exists(calls)
                                              ? lines_of(test_support::read_file(calls))
                                              : std::vector<std::string>{};
        fs::remove(calls, ignored);
        return result;
    }
    std::map<std::string, std::string> env;
    std::string calls;
};

TEST(SystemService, UnitIsWrittenAndControlledThroughSystemctl) {
    test_support::temp_dir dir;
    fake_systemd systemd(dir);
    const std::string endpoint = "127.0.0.1:" + free_port();
    const std::string unit = "dolm-127.0.0.1-" + endpoint.substr(10) + ".service";
    const struct {
        const char* command;
        std::vector<std::string> calls;
    } steps[] = {
        {"-install", {"daemon-reload", "enable " + unit}},
        {"-start", {"is-active --quiet " + unit, "start " + unit}},
        {"-stop", {"stop " + unit}},
        {"-remove", {"stop " + unit, "disable " + unit, "daemon-reload"}},
    };
    for (const auto& step : steps) {
        const process_result r = dolm({step.command, endpoint}, systemd.env);
        EXPECT_EQ(r.exit_code, 0) << step.command << ": " << r.err;
        EXPECT_EQ(systemd.take_calls(), step.calls) << step.command;
        if (std::string(step.command) == "-install") {
            const std::string text = test_support::read_file(dir.file("units/" + unit));
            const std::string program = fs::canonical(test_support::dolm_binary()).string();
            for (const std::string& line :
                 {"ExecStart=\"" + program + "\" -service " + endpoint,
                  "Description=Servizio DOLM su " + endpoint, std::string("Type=notify"),
                  std::string("Restart=on-failure"), std::string("WantedBy=multi-user.target"),
                  // DOLM_SERVICE_DIR at installation: the service writes there, and only there.
                  "Environment=\"DOLM_SERVICE_DIR=" + dir.path().string() + "\"",
                  "ReadWritePaths=\"" + dir.path().string() + "\""}) {
                EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("units/" + unit)));

    // A unit that already runs: "systemctl start" would do nothing and succeed.
    fake_systemd running(dir, 0, true);
    ASSERT_EQ(dolm({"-install", endpoint}, running.env).exit_code, 0);
    running.take_calls();
    const process_result twice = dolm({"-start", endpoint}, running.env);
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_EQ(twice.err,
              "StartService failed (1056): An instance of the service is already running.\n");
    EXPECT_EQ(running.take_calls(), std::vector<std::string>{"is-active --quiet " + unit});
    ASSERT_EQ(dolm({"-remove", endpoint}, running.env).exit_code, 0);

    fake_systemd failing(dir, 5);
    const process_result r = dolm({"-install", endpoint}, failing.env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "systemctl failed (5): the control program reported a failure\n");
}

// A machine without the service's account: -install makes it, and fails plainly when it cannot;
// it never writes a unit that runs as root.
TEST(SystemService, InstallMakesTheServiceUserOrFailsWithoutAUnit) {
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    fs::create_directories(dir.path() / "units");
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    ASSERT_EQ(dolm({"-install", endpoint}, env).exit_code, 0);
    const std::string unit = dir.file("units/dolm-127.0.0.1-" + port + ".service");
    EXPECT_NE(test_support::read_file(unit).find("\nUser=nobody\nGroup=nobody\n"),
              std::string::npos);
    ASSERT_EQ(dolm({"-remove", endpoint}, env).exit_code, 0);

    // The account-maker runs with the account's name and fails here.
    const std::string calls = dir.file("useradd.calls");
    const std::string fake = dir.file("useradd");
    test_support::write_file(fake, "#!/bin/sh\necho \"$@\" >> '" + calls + "'\nexit 9\n");
    fs::permissions(fake, fs::perms::owner_all);
    env["DOLM_USERADD"] = fake;
    env["DOLM_SERVICE_USER"] = "dolm-test-no-such-user";
    const process_result r = dolm({"-install", endpoint}, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "l'utente di servizio dolm-test-no-such-user non esiste e non si può creare "
              "(useradd failed (9): the account could not be made)\n");
    EXPECT_EQ(test_support::read_file(calls),
              "--system --user-group --no-create-home --home-dir /nonexistent --shell "
              "/usr/sbin/nologin --comment dolm print server dolm-test-no-such-user\n");
    EXPECT_FALSE(fs::exists(unit)) << "a unit was written without its account";
}

TEST(SystemService, DefaultEndpointIsThisMachineOnPort60000) {
    test_support::temp_dir dir;
    fake_systemd systemd(dir);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string name = std::string("dolm-") + host + "-60000";
    const process_result install = dolm({"-install"}, systemd.env);
    ASSERT_EQ(install.exit_code, 0) << install.err;
    EXPECT_EQ(systemd.take_calls(),
              (std::vector<std::string>{"daemon-reload", "enable " + name + ".service"}));
    const std::string text = test_support::read_file(dir.file("units/" + name + ".service"));
    EXPECT_NE(text.find(std::string(" -service ") + host + ":60000\n"), std::string::npos) << text;
}

TEST(SystemService, WithoutSystemdStartRunsTheUnitDetachedAndStopSignalsIt) {
    test_support::temp_dir dir;
    const auto env = sandbox(dir);
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const std::string name = "dolm-127.0.0.1-" + port;
    const fs::path link = dir.path() / "units" / "multi-user.target.wants" / (name + ".service");
    fs::create_directories(dir.path() / "units");

    const process_result start_unknown = dolm({"-start", endpoint}, env);
    EXPECT_EQ(start_unknown.exit_code, 1);
    EXPECT_EQ(start_unknown.err.rfind("open failed (2)", 0), 0u) << start_unknown.err;

    ASSERT_EQ(dolm({"-install", endpoint}, env).exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    const process_result start = dolm({"-start", endpoint}, env);
    ASSERT_EQ(start.exit_code, 0) << start.err;
    const process_result info = remote({"-info"}, endpoint, env);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(dolm({"-stop", endpoint}, env).exit_code, 0);

    const std::string log_file = dir.file(name + ".log");
    EXPECT_TRUE(wait_until([&] {
        return fs::exists(log_file) &&
               test_support::read_file(log_file).find("Servizio terminato") != std::string::npos;
    })) << "the detached server did not stop";
    EXPECT_EQ(messages_of(test_support::read_file(log_file)),
              (std::vector<std::string>{"Servizio avviato", "[t] Connesso: 127.0.0.1",
                                        "[t] Disconnesso: 127.0.0.1", "Servizio terminato"}));
    // The server ran as the unit's user, as systemd would run it: its log is that user's.
    struct stat log_status {};
    ASSERT_EQ(stat(log_file.c_str(), &log_status), 0);
    EXPECT_EQ(log_status.st_uid, getpwnam(service_user().c_str())->pw_uid);

    EXPECT_EQ(dolm({"-remove", endpoint}, env).exit_code, 0);
    EXPECT_FALSE(fs::exists(link) || fs::is_symlink(link));

    // Removing a running service stops it first.
    ASSERT_EQ(dolm({"-install", endpoint}, env).exit_code, 0);
    ASSERT_EQ(dolm({"-start", endpoint}, env).exit_code, 0);
    EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);
    const process_result removed = dolm({"-remove", endpoint}, env);
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    // Every start logged has its end logged (whether a start empties the log or not).
    EXPECT_TRUE(wait_until([&] {
        const std::vector<std::string> messages = messages_of(test_support::read_file(log_file));
        const auto count = [&](const char* text) {
            return std::count(messages.begin(), messages.end(), text);
        };
        return count("Servizio terminato") == count("Servizio avviato");
    })) << "-remove left the server running";
    EXPECT_FALSE(fs::exists(dir.file("units/" + name + ".service")));

    const process_result again = dolm({"-remove", endpoint}, env);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "remove failed (2): No such file or directory\n");
}

// A datagram socket bound where NOTIFY_SOCKET points, as systemd provides it.
class notify_socket {
  public:
    explicit notify_socket(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~notify_socket() { close(fd_); }
    // The next datagram, or "" after 10 s.
    std::string next() {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    std::string path_;
    int fd_ = -1;
};

TEST(SystemService, RunReportsToTheNotifySocketAndLogsToItsFile) {
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    notify_socket systemd(dir.file("notify"));
    env["NOTIFY_SOCKET"] = dir.file("notify");
    const std::string log_file = dir.file("dolm-127.0.0.1-" + port + ".log");
    test_support::write_file(log_file, "a previous run\n");

    process_options options;
    options.env = env;
    background_process service({test_support::dolm_binary(), "-service", endpoint}, options);
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=Servizio DOLM su " + endpoint);
    EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);
    service.signal(SIGTERM);
    EXPECT_EQ(systemd.next(), "STOPPING=1");
    const process_result end = service.wait(10s);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.out + end.err, "") << "a service writes only to its log";
    // Appended to: the earlier run's line stays.
    EXPECT_EQ(messages_of(test_support::read_file(log_file)),
              (std::vector<std::string>{"UNSTAMPED: a previous run", "Servizio avviato",
                                        "[t] Connesso: 127.0.0.1", "[t] Disconnesso: 127.0.0.1",
                                        "Servizio terminato"}));
}

// A local process that took a server's stop name before it started: the server refuses to
// start, and "-stop" says that nothing stopped instead of reporting success.
TEST(SystemService, AStopNameTakenByAnotherProcessStopsNothingSilently) {
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    env["DOLM_STOP_TIMEOUT"] = "1";
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const std::string name = "dolm-127.0.0.1-" + port;
    dolm::stop_event squatter(name);
    ASSERT_TRUE(squatter.owns_name());

    const process_result console = dolm({"-console", endpoint}, env);
    EXPECT_EQ(console.exit_code, 1);
    EXPECT_EQ(console.err,
              "CreateEvent failed (98): il nome di arresto del server è preso da un altro "
              "processo\n");
    const process_result stop = dolm({"-stop", endpoint}, env);
    EXPECT_EQ(stop.exit_code, 1) << "a stop that stopped nothing was reported as done";
    EXPECT_EQ(stop.err, "il server non si è fermato\n");
}

// The system calls in a systemd group (nested groups expanded), as systemd-analyze lists them.
std::set<std::string> syscall_group(const std::string& group) {
    std::set<std::string> calls;
    const process_result listed =
        test_support::run_process({"/usr/bin/systemd-analyze", "syscall-filter", group});
    for (const std::string& line : lines_of(listed.out)) {
        if (!line.starts_with("    ") || line.find('#') != std::string::npos) continue;
        const std::string name = line.substr(4);
        if (name.starts_with("@")) {
            const std::set<std::string> nested = syscall_group(name);
            calls.insert(nested.begin(), nested.end());
        } else {
            calls.insert(name);
        }
    }
    return calls;
}

// What the unit confines the server to, checked against what the server really does: a console
// server under strace serves an information report, a raw print and a graphic print with a
// background image (CUPS over the network, gdk-pixbuf's loader, the fonts), checks the
// interfaces' networks for @LOCAL, and stops; every system call it made must be one the unit's
// SystemCallFilter= allows, and every socket of a family its RestrictAddressFamilies= allows.
TEST(ServiceUnit, TheServerUsesOnlyWhatItsUnitAllows) {
    if (!fs::exists("/usr/bin/strace") || !fs::exists("/usr/bin/systemd-analyze"))
        GTEST_SKIP() << "needs strace and systemd-analyze";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's run-time makes calls of its own, and its leak check fails under strace:
    // what counts is the program as shipped.
    GTEST_SKIP() << "the calls of the plain build are the ones the unit meets";
#endif
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    env["DOLM_ALLOW"] = "@LOCAL";  // only the interfaces' networks: netlink is used
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const std::string trace = dir.file("trace");
    process_options options;
    options.env = env;
    background_process server({"/usr/bin/strace", "-f", "-qq", "-o", trace,
                               test_support::dolm_binary(), "-console", endpoint},
                              options);
    test_support::write_file(dir.file("doc.prn"), "una riga\n\fseconda pagina\n");
    test_support::write_file(dir.file("bg.bmp"), test_support::make_bmp({32, 32}));
    EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);
    EXPECT_EQ(remote({"-raw", test_support::private_cupsd::raw_queue, "-f", dir.file("doc.prn")},
                     endpoint, env)
                  .exit_code,
              0);
    const process_result print = remote({"-prn", test_support::private_cupsd::pdf_queue, "-f",
                                         dir.file("doc.prn"), "-bg", dir.file("bg.bmp")},
                                        endpoint, env);
    EXPECT_EQ(print.exit_code, 0) << print.err;
    EXPECT_EQ(dolm({"-stop", endpoint}, env).exit_code, 0);
    EXPECT_EQ(server.wait(20s).exit_code, 0);

    std::set<std::string> allowed = syscall_group("@system-service");
    for (const char* denied : {"@privileged", "@resources"})
        for (const std::string& call : syscall_group(denied)) allowed.erase(call);
    ASSERT_GT(allowed.size(), 100u);
    const std::regex call(R"(^\d+ +([a-z0-9_]+)\()");
    const std::regex family(R"(socket\((AF_[A-Z0-9]+))");
    std::set<std::string> used, refused, families;
    for (const std::string& line : lines_of(test_support::read_file(trace))) {
        std::smatch m;
        if (std::regex_search(line, m, call)) used.insert(m[1]);
        if (std::regex_search(line, m, family)) families.insert(m[1]);
    }
    // The program's own start runs before systemd's filter would: from the first execve on,
    // everything counts.
    ASSERT_TRUE(used.count("recvfrom") || used.count("recvmsg") || used.count("read"));
    if (std::getenv("DOLM_TEST_VERBOSE") != nullptr)
        for (const std::string& n : used) std::cout << n << " ";
    for (const std::string& name : used)
        if (allowed.count(name) == 0 && name != "execve") refused.insert(name);
    EXPECT_TRUE(refused.empty()) << "calls the unit's filter refuses: " << [&] {
        std::string list;
        for (const std::string& n : refused) list += n + " ";
        return list;
    }();
    for (const std::string& f : families) {
        EXPECT_TRUE(f == "AF_UNIX" || f == "AF_INET" || f == "AF_INET6" || f == "AF_NETLINK") << f;
    }
    EXPECT_EQ(families.count("AF_NETLINK"), 1u) << "the interfaces were not asked for @LOCAL";
}

TEST(SystemService, StartOfARunningServiceFailsAndKeepsItsLog) {
    test_support::temp_dir dir;
    const auto env = sandbox(dir);
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const std::string log_file = dir.file("dolm-127.0.0.1-" + port + ".log");
    fs::create_directories(dir.path() / "units");
    ASSERT_EQ(dolm({"-install", endpoint}, env).exit_code, 0);
    const process_result start = dolm({"-start", endpoint}, env);
    ASSERT_EQ(start.exit_code, 0) << start.err;
    EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);

    // The second server cannot bind the endpoint: the start says so, the first one is untouched.
    const process_result again = dolm({"-start", endpoint}, env);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.err, "bind failed (98): Address already in use\n");
    EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);

    // A port nobody may bind fails the same way.
    dolm::socket_handle taken;
    taken.listen_on(dolm::resolve_host("127.0.0.1"), 0);
    const std::string busy = "127.0.0.1:" + std::to_string(taken.local_port());
    ASSERT_EQ(dolm({"-install", busy}, env).exit_code, 0);
    const process_result refused = dolm({"-start", busy}, env);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "bind failed (98): Address already in use\n");

    EXPECT_EQ(dolm({"-stop", endpoint}, env).exit_code, 0);
    EXPECT_TRUE(wait_until([&] {
        return test_support::read_file(log_file).find("Servizio terminato") != std::string::npos;
    }));
    // One log for both starts: the first run's lines are all there, the failed start added its
    // own, and nothing was emptied.
    const std::vector<std::string> messages = messages_of(test_support::read_file(log_file));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "[t] Disconnesso: 127.0.0.1"), 2);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "UNSTAMPED: bind failed (98): Address already in use"),
              messages.end());
    EXPECT_EQ(messages.front(), "Servizio avviato");
    EXPECT_EQ(dolm({"-remove", endpoint}, env).exit_code, 0);
    EXPECT_EQ(dolm({"-remove", busy}, env).exit_code, 0);
}

TEST(SystemService, LogKeepsItsGenerationsEachStartingWithTheStartLine) {
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    // Two connections' lines pass the limit: eight of them make several new files, of which
    // two earlier ones are kept.
    env["DOLM_LOG_MAX_BYTES"] = "150";
    env["DOLM_LOG_KEEP"] = "2";
    const std::string port = free_port();
    const std::string endpoint = "127.0.0.1:" + port;
    const std::string log_file = dir.file("dolm-127.0.0.1-" + port + ".log");
    process_options options;
    options.env = env;
    background_process service({test_support::dolm_binary(), "-service", endpoint}, options);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(remote({"-info"}, endpoint, env).exit_code, 0);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(10s).exit_code, 0);
    EXPECT_FALSE(fs::exists(log_file + ".3")) << "more generations than kept";
    const std::vector<std::string> files = {test_support::read_file(log_file + ".2"),
                                            test_support::read_file(log_file + ".1"),
                                            test_support::read_file(log_file)};
    const std::string start_line = lines_of(files[0]).at(0);
    EXPECT_EQ(message_of(start_line), "Servizio avviato");
    std::vector<std::string> messages;
    for (const std::string& file : files) {
        // Each file begins with the run's start line, and a renamed one passed the limit with
        // a whole last line.
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(lines_of(file).front(), start_line);
        EXPECT_TRUE(file.ends_with("\n"));
        EXPECT_LT(file.size(), 150u + 60u);
        const std::vector<std::string> lines = messages_of(file);
        messages.insert(messages.end(), lines.begin() + 1, lines.end());
    }
    // No line is lost between the kept files: they hold the last connections whole, in order.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), "Servizio terminato");
    for (std::size_t i = 1; i < messages.size(); ++i) {
        if (messages[i] == "[t] Disconnesso: 127.0.0.1")
            EXPECT_EQ(messages[i - 1], "[t] Connesso: 127.0.0.1") << i;
    }
}

TEST(SystemService, ErrorsGoToTheLogOrReportTheMissingLog) {
    test_support::temp_dir dir;
    auto env = sandbox(dir);
    // An address of no interface here cannot be bound: the error is the log's last line, without
    // timestamp, and the run ends normally.
    const std::string port = free_port();
    const process_result unbound = dolm({"-service", "192.0.2.1:" + port}, env);
    EXPECT_EQ(unbound.exit_code, 0) << unbound.err;
    EXPECT_EQ(unbound.out + unbound.err, "");
    EXPECT_EQ(messages_of(test_support::read_file(dir.file("dolm-192.0.2.1-" + port + ".log"))),
              (std::vector<std::string>{"Servizio avviato", "Servizio terminato",
                                        "UNSTAMPED: bind failed (99): Cannot assign requested "
                                        "address"}));

    env["DOLM_SERVICE_DIR"] = dir.file("missing");
    const std::string missing_port = free_port();
    const process_result no_log = dolm({"-service", "127.0.0.1:" + missing_port}, env);
    EXPECT_EQ(no_log.exit_code, 1);
    EXPECT_EQ(no_log.err, "impossibile creare file di log: " + dir.file("missing") +
                              "/dolm-127.0.0.1-" + missing_port + ".log\n");
}

}  // namespace

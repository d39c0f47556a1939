// The connection server in this process: log format, accept loop, stop event and stop signals,
// over real loopback connections on ports chosen at run time.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/front/factory_linux.h"
#include "dolm/platform/errors.h"
#include "dolm/platform/server_host.h"
#include "dolm/platform/socket_handle.h"
#include "dolm/platform/stop_event.h"
#include "dolm/platform/stop_signals.h"
#include "dolm/remote/sockstream.h"
#include "dolm/service/address_list.h"
#include "dolm/service/server_context.h"
#include "dolm/service/service_console.h"
#include "dolm/service/service_names.h"
#include "tests/support/connect_from.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/test_settings.h"
#include "tests/support/watched_log.h"

namespace {

using namespace std::chrono_literals;

// 2005-03-07 09:05:30 local time, always.
class fixed_clock final : public dolm::log_clock {
  public:
    std::tm local_now() const override {
        std::tm t{};
        t.tm_year = 105;
        t.tm_mon = 2;
        t.tm_mday = 7;
        t.tm_hour = 9;
        t.tm_min = 5;
        t.tm_sec = 30;
        return t;
    }
};
const fixed_clock clock_2005;
const std::string stamp = "2005-03-07 09.05.30 ";

// A service name no other test process uses.
std::string unique_name(const char* what) {
    static int counter = 0;
    return std::string("dolm-test-") + what + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

using test_support::free_port;
using test_support::lines_of;

const dolm::settings defaults = test_support::test_settings();

// The tests' settings with the change `change` made.
template <class Change>
dolm::settings with(Change change) {
    dolm::settings s = defaults;
    change(s);
    return s;
}

// A server_context and its accept loop on a thread, on 127.0.0.1 and a free port. Its log can be
// waited on while the loop runs (log()), and is read whole once the loop has ended
// (stop_and_log).
class running_server {
  public:
    // `s`: the settings of the context (its limits and lists).
    explicit running_server(dolm::connection_handler handler, const dolm::settings& s = defaults)
        : port_(free_port()), handler_(std::move(handler)) {
        context_.emplace(unique_name("loop"), log_, dolm::server_cache_folder(s, false), s,
                         clock_2005);
        loop_ = std::async(std::launch::async,
                           [this] { dolm::run(*context_, "127.0.0.1", port_, handler_); });
    }
    ~running_server() {
        if (context_) context_->stop().set();
        if (loop_.valid()) loop_.wait();
    }

    // A client connected to the server (retries while the loop starts listening).
    std::unique_ptr<dolm::sockstream> connect() {
        for (int attempt = 0;; ++attempt) {
            auto stream = std::make_unique<dolm::sockstream>();
            try {
                stream->socket().connect("127.0.0.1", port_);
                return stream;
            } catch (const dolm::socket_error&) {
                if (attempt == 200) throw;
                std::this_thread::sleep_for(10ms);
            }
        }
    }
    dolm::server_context& context() { return *context_; }
    const std::string& port() const { return port_; }
    test_support::watched_log& log() { return log_; }

    // Sets the stop event, waits (bounded) for the loop, ends the context and returns the log's
    // lines.
    std::vector<std::string> stop_and_log() {
        context_->stop().set();
        if (loop_.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the loop did not end";
            std::abort();  // a loop that never returns cannot be joined
        }
        loop_.get();
        context_.reset();
        return lines_of(log_.str());
    }
    // Waits (bounded) for the loop to end by itself.
    bool ended_within(std::chrono::milliseconds limit) {
        return loop_.wait_for(limit) == std::future_status::ready;
    }

  private:
    std::string port_;
    test_support::watched_log log_;
    std::optional<dolm::server_context> context_;
    dolm::connection_handler handler_;
    std::future<void> loop_;
};

// Log lines of connection threads, by thread identifier, with the prefix removed.
std::map<std::string, std::vector<std::string>> by_thread(const std::vector<std::string>& lines) {
    static const std::regex thread_line(R"(2005-03-07 09\.05\.30 \[([1-9][0-9]*)\] (.*))");
    std::map<std::string, std::vector<std::string>> result;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, thread_line)) result[m[1]].push_back(m[2]);
    }
    return result;
}

TEST(ServerLog, TimestampIsZeroPaddedLocalTime) {
    const struct {
        int year, month, day, hour, minute, second;
        const char* text;
    } cases[] = {
        {2005, 3, 7, 9, 5, 30, "2005-03-07 09.05.30 "},
        {2026, 12, 31, 23, 59, 59, "2026-12-31 23.59.59 "},
        {1999, 1, 1, 0, 0, 0, "1999-01-01 00.00.00 "},
    };
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(dolm::log_timestamp(t), c.text);
    }
}

TEST(ServerLog, ErrorTextsInTheirThreeForms) {
    const auto text_of = [](auto thrower) {
        std::ostringstream out;
        try {
            thrower();
        } catch (...) {
            dolm::write_current_error(out);
        }
        return out.str();
    };
    EXPECT_EQ(text_of([] { throw dolm::socket_error("bind", EADDRINUSE); }),
              "bind failed (98): Address already in use");
    EXPECT_EQ(text_of([] { throw std::runtime_error("corrupted stream"); }), "corrupted stream");
    EXPECT_EQ(text_of([] { throw 42; }), "unknown exception");
}

TEST(ServerLog, ContextLogsStartAndEndAndLinesCarryTheThread) {
    std::ostringstream log;
    {
        dolm::server_context context(unique_name("ctx"), log,
                                     dolm::server_cache_folder(defaults, false), defaults,
                                     clock_2005);
        dolm::log_line(context, 1234) << "Connesso: "
                                      << "192.168.1.20";
        dolm::log_line(context) << "senza thread";
    }
    EXPECT_EQ(log.str(), stamp + "Servizio avviato\n" + stamp + "[1234] Connesso: 192.168.1.20\n" +
                             stamp + "senza thread\n" + stamp + "Servizio terminato\n");
}

TEST(ServerLog, LinesOfConcurrentThreadsNeverInterleave) {
    std::ostringstream log;
    dolm::server_context context(unique_name("lines"), log,
                                 dolm::server_cache_folder(defaults, false), defaults, clock_2005);
    const std::string long_text(2000, 'x');
    std::vector<std::thread> writers;
    for (unsigned long id = 1; id <= 8; ++id) {
        writers.emplace_back([&context, &long_text, id] {
            for (int i = 0; i < 200; ++i) {
                dolm::log_line line(context, id);
                // Written in pieces, so an unlocked log would mix them.
                for (char c : long_text) line << c;
            }
        });
    }
    for (auto& w : writers) w.join();
    const std::vector<std::string> lines = lines_of(log.str());
    ASSERT_EQ(lines.size(), 1 + 8 * 200u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].substr(stamp.size() + 4), long_text) << "line " << i;
    }
}

TEST(AcceptLoop, EachConnectionLogsItsStartAndItsEndOrItsError) {
    // The client's first line chooses how its connection ends.
    running_server server([](dolm::sockstream& s, const dolm::connection_info&) {
        std::string line;
        std::getline(s, line);
        if (line == "fail") throw std::runtime_error("corrupted stream");
        if (line == "system") throw dolm::socket_error("recv", ECONNRESET);
        s << "ok\n" << std::flush;
    });
    const std::vector<std::string> requests = {"fine", "fail", "system", "fine"};
    for (const std::string& request : requests) {
        auto client = server.connect();
        *client << request << '\n' << std::flush;
        std::string reply;
        std::getline(*client, reply);  // the end of this connection
        if (request == "fine") {
            EXPECT_EQ(reply, "ok");
        }
    }
    const std::vector<std::string> lines = server.stop_and_log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), stamp + "Servizio avviato");
    EXPECT_EQ(lines.back(), stamp + "Servizio terminato");

    std::multiset<std::vector<std::string>> conversations;
    for (const auto& [id, messages] : by_thread(lines)) conversations.insert(messages);
    const std::multiset<std::vector<std::string>> expected = {
        {"Connesso: 127.0.0.1", "Disconnesso: 127.0.0.1"},
        {"Connesso: 127.0.0.1", "Disconnesso: 127.0.0.1"},
        {"Connesso: 127.0.0.1", "corrupted stream"},
        {"Connesso: 127.0.0.1", "recv failed (104): Connection reset by peer"},
    };
    EXPECT_EQ(conversations, expected);
    EXPECT_EQ(lines.size(), 2 + 8u) << "no line without a thread besides start and end";
}

TEST(AcceptLoop, StopEndsTheLoopAtOnceAndAbortsOpenConnections) {
    std::promise<void> reading;
    running_server server([&reading](dolm::sockstream& s, const dolm::connection_info&) {
        reading.set_value();
        std::string line;
        std::getline(s, line);  // the client never writes: only the abort ends this
    });
    auto idle = server.connect();
    ASSERT_EQ(reading.get_future().wait_for(10s), std::future_status::ready);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = server.stop_and_log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(lines.back(), stamp + "Servizio terminato");
    const auto threads = by_thread(lines);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.begin()->second.front(), "Connesso: 127.0.0.1");
    // The client sees its connection end.
    char byte;
    EXPECT_THROW(
        {
            if (idle->socket().receive(&byte, 1) == 0) throw dolm::socket_error("recv", 0);
        },
        dolm::socket_error);
}

// Whether the server has closed `s`: a receive sees the end or a reset within `limit`.
bool closed_by_server(dolm::socket_handle& s, std::chrono::milliseconds limit = 5000ms) {
    if (!s.wait_readable(limit)) return false;
    char byte;
    try {
        return s.receive(&byte, 1) == 0;
    } catch (const dolm::socket_error&) {
        return true;
    }
}

TEST(AcceptLoop, PeersOutsideTheAllowListAreClosedUnservedAndLoggedOncePerMinute) {
    std::atomic<int> served{0};
    running_server server(
        [&served](dolm::sockstream& s, const dolm::connection_info& info) {
            ++served;
            s << info.peer << '\n' << std::flush;
        },
        with([](dolm::settings& s) { s.allow = "127.0.0.1 127.0.0.3"; }));
    server.connect();  // listening
    for (int i = 0; i < 3; ++i) {
        dolm::socket_handle refused;
        test_support::connect_from(refused, "127.0.0.2", server.port());
        const std::string request = "info:\n";
        try {
            refused.send(request.data(), request.size());
        } catch (const dolm::socket_error&) {
            continue;  // reset already
        }
        EXPECT_TRUE(closed_by_server(refused));
    }
    dolm::sockstream allowed;
    test_support::connect_from(allowed.socket(), "127.0.0.3", server.port());
    std::string line;
    ASSERT_TRUE(std::getline(allowed, line));
    EXPECT_EQ(line, "127.0.0.3") << "the address taken at accept";
    const std::vector<std::string> lines = server.stop_and_log();
    EXPECT_EQ(served, 2) << "a refused peer reached the handler";
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         stamp + "Connessione rifiutata: 127.0.0.2 non ammesso"),
              1);
}

TEST(AcceptLoop, OneAddressHoldsOnlyItsShareOfTheConnections) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    running_server server(
        [released](dolm::sockstream& s, const dolm::connection_info&) {
            s << "in\n" << std::flush;
            released.wait();
        },
        with([](dolm::settings& s) { s.max_per_address = 2; }));
    server.connect();  // listening (and its connection ends at once)
    std::vector<std::unique_ptr<dolm::sockstream>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<dolm::sockstream>());
        test_support::connect_from(held.back()->socket(), "127.0.0.2", server.port());
        std::string line;
        ASSERT_TRUE(std::getline(*held.back(), line));
    }
    dolm::socket_handle third;
    test_support::connect_from(third, "127.0.0.2", server.port());
    EXPECT_TRUE(closed_by_server(third)) << "a third connection from one address was served";
    dolm::sockstream other;
    test_support::connect_from(other.socket(), "127.0.0.3", server.port());
    std::string line;
    EXPECT_TRUE(std::getline(other, line)) << "another address lost its share";
    release.set_value();
    const std::vector<std::string> lines = server.stop_and_log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         stamp + "Connessione rifiutata: 127.0.0.2 ha già 2 connessioni"),
              1);
}

TEST(AcceptLoop, ACommandPastItsDeadlineEndsItsConnection) {
    // Each line is a command, answered and done; "slow" reads one byte at a time until the end.
    running_server server(
        [](dolm::sockstream& s, const dolm::connection_info& info) {
            std::string line;
            while (std::getline(s, line)) {
                s << "done\n" << std::flush;
                info.command_done();
            }
        },
        with([](dolm::settings& s) { s.command_timeout = 1s; }));
    auto client = server.connect();
    // Commands that each end within the deadline keep the connection however long it lasts.
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        *client << "command\n" << std::flush;
        std::string reply;
        ASSERT_TRUE(std::getline(*client, reply));
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_GT(std::chrono::steady_clock::now() - begun, 1500ms);
    // A command trickled a byte at a time, each well within the idle time-out, is cut off.
    bool cut = false;
    for (int i = 0; i < 40 && !cut; ++i) {
        try {
            client->socket().send("x", 1);
        } catch (const dolm::socket_error&) {
            cut = true;
        }
        cut = cut || closed_by_server(client->socket(), 100ms);
    }
    EXPECT_TRUE(cut) << "a trickled command outlived its deadline";
    const std::vector<std::string> lines = server.stop_and_log();
    const auto threads = by_thread(lines);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.begin()->second.back(), "Comando interrotto: oltre 1 s");
}

// The listening socket of this process on `port`, or -1.
int listening_socket_on(const std::string& port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t address_size = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
            address.sin_family == AF_INET && std::to_string(ntohs(address.sin_port)) == port) {
            return fd;
        }
    }
    return -1;
}

TEST(AcceptLoop, AcceptThatKeepsFailingIsRetriedAfterAPause) {
    running_server server([](dolm::sockstream& s, const dolm::connection_info&) {
        s << "served\n" << std::flush;
    });
    auto first = server.connect();  // served: the loop listens
    std::string line;
    ASSERT_TRUE(std::getline(*first, line));
    // A listening socket shut down for reading reports itself ready and fails every accept, as
    // one does while no descriptor is left (EMFILE): the loop must not log that without end.
    const int listening = listening_socket_on(server.port());
    ASSERT_GE(listening, 0);
    ASSERT_EQ(shutdown(listening, SHUT_RD), 0);
    // The first failure is logged; the loop then pauses between attempts, and a stop ends it.
    ASSERT_TRUE(server.log().wait_for_line(
        [](const std::string& line) { return line.starts_with(stamp + "accept failed ("); }, 10s));

    const std::vector<std::string> lines = server.stop_and_log();
    const auto failed = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with(stamp + "accept failed (");
    });
    EXPECT_GE(failed, 1);
    EXPECT_LE(failed, 20) << "the same failure logged without pause";
}

TEST(StopEvent, ReadySocketWinsOverTheSetEvent) {
    // What the accept loop waits on: a pending connection is taken before a set stop event.
    const struct {
        bool readable;
        bool set;
        bool expected;
    } cases[] = {{true, true, true}, {true, false, true}, {false, true, false}};
    for (const auto& c : cases) {
        dolm::stop_event event(unique_name("tie"));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        if (c.readable) {
            ASSERT_EQ(write(fds[1], "x", 1), 1);
        }
        if (c.set) event.set();
        EXPECT_EQ(event.wait_readable(fds[0]), c.expected) << c.readable << c.set;
        EXPECT_EQ(event.is_set(), c.set);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(AcceptLoop, SecondServerOnTheSameEndpointFailsToBind) {
    running_server first([](dolm::sockstream&, const dolm::connection_info&) {});
    first.connect();  // listening
    std::ostringstream log;
    dolm::server_context second(unique_name("second"), log,
                                dolm::server_cache_folder(defaults, false), defaults, clock_2005);
    try {
        dolm::run(second, "127.0.0.1", first.port(),
                  [](dolm::sockstream&, const dolm::connection_info&) {});
        ADD_FAILURE() << "no error";
    } catch (const dolm::socket_error& e) {
        EXPECT_STREQ(e.what(), "bind failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EADDRINUSE));
    }
}

TEST(StopEvent, TimedWaitEndsWhenSetOrSignalledByName) {
    enum how { nothing, set_here, by_name };
    for (how h : {nothing, set_here, by_name}) {
        const std::string name = unique_name("timed");
        dolm::stop_event event(name);
        if (h == set_here) event.set();
        if (h == by_name) dolm::signal_stop_event(name);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(event.wait_set(h == nothing ? 100ms : 10s), h != nothing) << h;
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, 5s) << h;
        if (h == nothing) {
            EXPECT_GE(took, 100ms);
        }
    }
}

TEST(StopEvent, SignalByNameReachesTheHolder) {
    const std::string name = unique_name("event");
    std::ostringstream log;
    dolm::server_context context(name, log, dolm::server_cache_folder(defaults, false), defaults,
                                 clock_2005);
    EXPECT_TRUE(context.stop().owns_name());
    dolm::stop_event opened(name);  // the second opener does not take the name
    EXPECT_FALSE(opened.owns_name());

    auto loop = std::async(std::launch::async, [&context] {
        dolm::run(context, "127.0.0.1", free_port(),
                  [](dolm::sockstream&, const dolm::connection_info&) {});
    });
    dolm::signal_stop_event(name);
    EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(context.stop().is_set());
    EXPECT_FALSE(opened.is_set());
}

TEST(StopEvent, AServerWhoseStopNameIsTakenRefusesToServe) {
    const std::string name = unique_name("taken");
    dolm::stop_event squatter(name);  // another process took the name first
    std::ostringstream log;
    dolm::server_context context(name, log, dolm::server_cache_folder(defaults, false), defaults,
                                 clock_2005);
    EXPECT_FALSE(context.stop().owns_name());
    const std::string port = free_port();
    try {
        dolm::run(context, "127.0.0.1", port,
                  [](dolm::sockstream&, const dolm::connection_info&) {});
        ADD_FAILURE() << "served without its stop name";
    } catch (const dolm::windows_error& e) {
        EXPECT_STREQ(e.what(), "CreateEvent failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EADDRINUSE));
    }
    EXPECT_FALSE(test_support::accepts_connections(port));
    // The holder of a name is there until it goes.
    EXPECT_FALSE(dolm::stop_event_released(name, 100ms));
}

TEST(StopEvent, SignalWithoutHolderFailsAsOpenEvent) {
    try {
        dolm::signal_stop_event(unique_name("nobody"));
        ADD_FAILURE() << "no error";
    } catch (const dolm::windows_error& e) {
        EXPECT_STREQ(e.what(), "OpenEvent failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ECONNREFUSED));
    }
    EXPECT_THROW(dolm::stop_event(std::string(200, 'n')), dolm::windows_error);
}

TEST(StopEvent, OnlyTheSameUserOrRootMaySignal) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to signal as another user";
    const struct {
        uid_t uid;
        bool stops;
        int child_exit;  // 4: the signal was refused as "OpenEvent" EACCES
    } cases[] = {{0, true, 0}, {65534, false, 4}};
    for (const auto& c : cases) {
        const std::string name = unique_name("cred");
        dolm::stop_event event(name);
        int wake[2];
        ASSERT_EQ(pipe(wake), 0);
        auto waited = std::async(std::launch::async,
                                 [&event, &wake] { return event.wait_readable(wake[0]); });
        const pid_t child = fork();
        if (child == 0) {
            if (setuid(c.uid) != 0) _exit(2);
            try {
                dolm::signal_stop_event(name);
            } catch (const dolm::windows_error& e) {
                _exit(std::string(e.what()) == "OpenEvent failed" && e.code() == EACCES ? 4 : 3);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "uid " << c.uid;
        EXPECT_EQ(WEXITSTATUS(status), c.child_exit) << "uid " << c.uid;
        // Give the refused signal time to be (wrongly) taken, then wake the waiter.
        if (waited.wait_for(500ms) != std::future_status::ready) {
            ASSERT_EQ(write(wake[1], "x", 1), 1);
        }
        EXPECT_EQ(waited.get(), !c.stops) << "uid " << c.uid;
        EXPECT_EQ(event.is_set(), c.stops) << "uid " << c.uid;
        close(wake[0]);
        close(wake[1]);
    }
}

TEST(StopSignals, ControlSignalsSetTheEventWhileInstalled) {
    const struct {
        int sig;
        bool hangup_stops;
        bool sets;
    } cases[] = {
        {SIGINT, false, true},  {SIGTERM, false, true}, {SIGHUP, true, true},
        {SIGHUP, false, false},  // a system service outlives the user's logoff
        {SIGPIPE, true, false},  // a vanished peer is never the end of the server
    };
    for (const auto& c : cases) {
        dolm::stop_event event(unique_name("sig"));
        struct sigaction before {};
        sigaction(c.sig, nullptr, &before);
        {
            dolm::stop_signals signals(event, c.hangup_stops);
            raise(c.sig);  // would end the test process if not handled
        }
        EXPECT_EQ(event.is_set(), c.sets) << "signal " << c.sig;
        struct sigaction after {};
        sigaction(c.sig, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "signal " << c.sig << " not restored";
    }
}

TEST(ServiceConsole, StartAndStopAreNotSupported) {
    dolm::factory_linux objects(defaults);
    dolm::service_console console("127.0.0.1", "60000", objects, defaults);
    for (void (dolm::service_console::*operation)() :
         {&dolm::service_console::start, &dolm::service_console::stop}) {
        try {
            (console.*operation)();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "not supported");
        }
    }
}

TEST(ServerHost, PeerAddressOfSomethingNotIPv4IsUnknown) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(dolm::peer_address_text(pair[0]), "<unknown>");
    EXPECT_EQ(dolm::peer_address_text(-1), "<unknown>");
    close(pair[0]);
    close(pair[1]);
}

}  // namespace

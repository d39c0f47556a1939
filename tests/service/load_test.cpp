// Load and fault test of the print server in this process: 200 concurrent clients running remote
// information and raw printing through the real client code, then 200 connections that send
// garbage, stop halfway or vanish, while normal clients keep being served. Afterwards the process
// holds no more threads or descriptors than before. Prints the throughput and latencies.
// Bounded: a fixed number of connections, every wait limited.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/base/client.h"
#include "dolm/base/server.h"
#include "dolm/front/factory_linux.h"
#include "dolm/front/remote_path.h"
#include "dolm/platform/socket_handle.h"
#include "dolm/remote/sockstream.h"
#include "dolm/service/server_context.h"
#include "dolm/service/service_names.h"
#include "tests/support/loopback.h"
#include "tests/support/private_cupsd.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_settings.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int clients = 200;
constexpr int bad_connections = 200;
constexpr int clients_among_bad = 20;

std::size_t entries_of(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

// One remote command through the client code the dolm program uses.
std::string remote_command(dolm::factory& objects, const std::string& port,
                           const std::string& document, bool raw) {
    std::istringstream in(document);
    std::ostringstream out;
    dolm::local_client local(in, out);
    dolm::remote_connection connection;
    auto server = dolm::connect_remote_server(objects, local, "127.0.0.1", port, connection,
                                              dolm::settings{}.client_timeout);
    if (raw) {
        server->print_raw(test_support::private_cupsd::raw_queue, false, 1);
    } else {
        server->info();
    }
    server.reset();
    connection.reset();
    return out.str();
}

// A connection that breaks the protocol in one of several ways, then goes.
void bad_connection(const std::string& port, int kind) {
    dolm::sockstream s;
    s.socket().connect("127.0.0.1", port);
    switch (kind % 5) {
        case 0:  // binary garbage
            for (int i = 0; i < 300; ++i) s.put(static_cast<char>((i * 37 + kind) & 0xff));
            break;
        case 1:  // half a line
            s << "inf";
            break;
        case 2:  // a command whose record is not one
            s << "print-raw:22 serialization::archive 3 0 0 zz\n";
            break;
        case 3:  // a command, then gone before the answer
            s << "info\n";
            break;
        case 4:  // a flood: one long line without end
            s << std::string(256 * 1024, 'x');
            break;
    }
    s.flush();
    // Destroying the stream resets the connection (zero linger).
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(at);
}

TEST(ServerLoad, ConcurrentClientsAndBrokenConnections) {
    auto& cups = test_support::private_cupsd::shared();
    cups.reset();
    test_support::temp_dir dir;
    dolm::settings settings = test_support::test_settings();
    settings.service_dir = dir.path().string();
    // Every client of this test is served at once: room for all of them, well past the
    // default cap (the cap itself is exercised by the hostile peer test). All of them come from
    // one address.
    settings.max_connections = clients + bad_connections + clients_among_bad;
    settings.max_per_address = settings.max_connections;
    dolm::factory_linux objects(settings);

    // The report a client must receive, as the local server writes it.
    std::string expected_info;
    {
        std::istringstream in;
        std::ostringstream out;
        dolm::local_client local(in, out);
        objects.create_local_server(local)->info();
        expected_info = out.str();
    }
    ASSERT_NE(expected_info.find(test_support::private_cupsd::raw_queue), std::string::npos);

    const std::string port = test_support::free_port();

    std::ostringstream log;
    std::optional<dolm::server_context> context;
    const std::size_t threads_idle = entries_of("/proc/self/task");
    context.emplace("dolm-load-" + std::to_string(getpid()), log,
                    dolm::server_cache_folder(settings, false), settings);
    // Every connection's lines are checked.
    context->limits().lines_per_address = 1000000;
    auto loop = std::async(std::launch::async, [&] {
        dolm::run(*context, "127.0.0.1", port, dolm::remote_protocol(*context, objects));
    });
    // Warm up (and wait for the listening socket): one command of each kind.
    for (int attempt = 0;; ++attempt) {
        try {
            ASSERT_EQ(remote_command(objects, port, "", false), expected_info);
            break;
        } catch (const std::exception&) {
            ASSERT_LT(attempt, 200) << "the server does not answer";
            std::this_thread::sleep_for(10ms);
        }
    }
    remote_command(objects, port, "warm up\n", true);
    ASSERT_EQ(cups.wait_for_jobs(test_support::private_cupsd::raw_queue, 1).size(), 1u);
    cups.reset();
    // The warm-up connections' threads end: the accept loop's is then the only one beside ours.
    for (const auto settle = clock_type::now() + 10s;
         entries_of("/proc/self/task") > threads_idle + 1 && clock_type::now() < settle;) {
        std::this_thread::sleep_for(5ms);
    }
    const std::size_t threads_before = entries_of("/proc/self/task");
    const std::size_t fds_before = entries_of("/proc/self/fd");

    // The reference: the same mix of commands run by the local server, no connection between.
    const auto document_of = [](int i) {
        return i % 2 == 1
                   ? "job " + std::to_string(i) + "\n" +
                         std::string(static_cast<std::size_t>(i) * 7, 'a' + i % 26) + "\x1b\x0c\n"
                   : std::string();
    };
    double local_seconds = 0;
    {
        std::vector<std::thread> locals;
        std::promise<void> start_local;
        std::shared_future<void> go_local = start_local.get_future().share();
        std::atomic<int> local_failures{0};
        for (int i = 0; i < clients; ++i) {
            locals.emplace_back([&, i] {
                go_local.wait();
                std::istringstream in(document_of(i));
                std::ostringstream out;
                dolm::local_client local(in, out);
                try {
                    auto server = objects.create_local_server(local);
                    if (i % 2 == 1) {
                        server->print_raw(test_support::private_cupsd::raw_queue, false, 1);
                    } else {
                        server->info();
                    }
                } catch (const std::exception&) {
                    ++local_failures;
                }
            });
        }
        const auto local_begun = clock_type::now();
        start_local.set_value();
        for (auto& t : locals) t.join();
        local_seconds = std::chrono::duration<double>(clock_type::now() - local_begun).count();
        EXPECT_EQ(local_failures.load(), 0);
        cups.wait_for_jobs(test_support::private_cupsd::raw_queue, clients / 2,
                           std::chrono::seconds(60));
        cups.reset();
    }

    // 1. Concurrent clients, half information, half raw prints with distinct documents.
    std::vector<double> latencies_ms(clients);
    std::vector<std::string> failures(clients);
    std::multiset<std::string> documents;
    for (int i = 1; i < clients; i += 2) documents.insert(document_of(i));
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::thread> workers;
    for (int i = 0; i < clients; ++i) {
        workers.emplace_back([&, i] {
            go.wait();
            const bool raw = i % 2 == 1;
            const std::string document = document_of(i);
            const auto begun = clock_type::now();
            try {
                const std::string out = remote_command(objects, port, document, raw);
                if (!raw && out != expected_info) failures[i] = "wrong report";
                if (raw && !out.empty()) failures[i] = "output from a raw print";
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
            latencies_ms[i] =
                std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
        });
    }
    const auto begun = clock_type::now();
    start.set_value();
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - begun).count();
    workers.clear();
    for (int i = 0; i < clients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;

    const auto jobs = cups.wait_for_jobs(test_support::private_cupsd::raw_queue, clients / 2,
                                         std::chrono::seconds(60));
    std::multiset<std::string> printed;
    for (const auto& job : jobs) printed.insert(job.data);
    EXPECT_EQ(printed, documents) << "the printer did not receive exactly the documents sent";

    std::cout << "load: " << clients << " concurrent commands (" << clients / 2 << " info, "
              << clients / 2 << " raw) in " << seconds << " s: " << clients / seconds
              << " commands/s; latency p50 " << percentile(latencies_ms, 0.5) << " ms, p99 "
              << percentile(latencies_ms, 0.99) << " ms, max " << percentile(latencies_ms, 1.0)
              << " ms\n"
              << "load: reference, the same commands on the local server in " << clients
              << " threads: " << local_seconds << " s: " << clients / local_seconds
              << " commands/s; remote/local throughput ratio " << local_seconds / seconds << "\n";

    // 2. Broken connections, with normal clients among them.
    std::atomic<int> served{0};
    std::vector<std::string> good_failures(clients_among_bad);
    for (int i = 0; i < bad_connections; ++i) {
        workers.emplace_back([&, i] {
            try {
                bad_connection(port, i);
            } catch (const std::exception&) {
                // A reset seen while sending is part of the exercise.
            }
        });
        if (i % (bad_connections / clients_among_bad) == 0) {
            const int g = i / (bad_connections / clients_among_bad);
            workers.emplace_back([&, g] {
                try {
                    if (remote_command(objects, port, "", false) == expected_info) ++served;
                } catch (const std::exception& e) {
                    good_failures[g] = e.what();
                }
            });
        }
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(served.load(), clients_among_bad);
    for (const std::string& f : good_failures) EXPECT_EQ(f, "");

    // 3. Every connection thread has ended and released its socket.
    const auto deadline = clock_type::now() + 20s;
    std::size_t threads_after = 0, fds_after = 0;
    do {
        std::this_thread::sleep_for(50ms);
        threads_after = entries_of("/proc/self/task");
        fds_after = entries_of("/proc/self/fd");
    } while ((threads_after > threads_before || fds_after > fds_before) &&
             clock_type::now() < deadline);
    EXPECT_LE(threads_after, threads_before);
    EXPECT_LE(fds_after, fds_before);

    context->stop().set();
    ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
    loop.get();
    context.reset();

    // Every connection logged its start and exactly one end: "Disconnesso" or its error.
    static const std::regex thread_line(R"(\S+ \S+ \[(\d+)\] (.*))");
    std::map<std::string, std::vector<std::string>> by_thread;
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, thread_line)) by_thread[m[1]].push_back(m[2]);
    }
    // A peer that is gone before its thread asks for the address is logged as "<unknown>".
    static const std::regex started(R"(Connesso: (127\.0\.0\.1|<unknown>))");
    int served_whole = 0;
    for (const auto& [id, messages] : by_thread) {
        ASSERT_EQ(messages.size(), 2u) << "thread " << id;
        EXPECT_TRUE(std::regex_match(messages[0], started)) << messages[0];
        if (messages[0] == "Connesso: 127.0.0.1" && messages[1] == "Disconnesso: 127.0.0.1") {
            ++served_whole;
        }
    }
    const int total = 2 + clients + bad_connections + clients_among_bad;
    EXPECT_EQ(static_cast<int>(by_thread.size()), total);
    EXPECT_GE(served_whole, 2 + clients + clients_among_bad);
}

}  // namespace

// Remote raw printing throughput on loopback: a document printed with "print-raw" through the
// real client side (remote_server) and the real serving side (serve_connection, remote streams)
// over a TCP connection on 127.0.0.1. The serving side's local server is a sink that reads the
// whole document through the remote stream and counts it (no spooler), so the figures are those
// of the protocol itself.
//
// Both modes: the 64-byte protocol (a client that offers nothing, which the server reads ahead
// of) and the negotiated mode. Reference measured in the same run: the round-trip time of one
// exchange of the 64-byte protocol's shape (an "in:" request line, a 64-byte "ok:" answer) over a
// loopback socket stream pair, and the ceiling it sets when every chunk waits for its answer.
//
// Usage: remote_raw_bench [MEGABYTES=10] [RUNS=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dolm/base/client.h"
#include "dolm/base/protocol.h"
#include "dolm/base/server.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/message.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/remote_server.h"
#include "dolm/remote/sockstream.h"
#include "tests/support/local_server_factory.h"
#include "tests/support/loopback.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Reads the document to its end through the stream buffer, as a spooler copy would.
class sink_server final : public dolm::server {
  public:
    sink_server(dolm::client& c, std::size_t& received) : client_(c), received_(received) {}
    void info() override {}
    void print_raw(const std::string&, bool, unsigned) override {
        std::streambuf& in = *client_.input().rdbuf();
        char block[4096];
        std::streamsize got;
        received_ = 0;
        while ((got = in.sgetn(block, sizeof block)) > 0) {
            received_ += static_cast<std::size_t>(got);
            if (got < static_cast<std::streamsize>(sizeof block)) break;
        }
    }
    void xml(unsigned) override {}
    void print(const std::string&, unsigned, unsigned, const dolm::document_layout&) override {}

  private:
    dolm::client& client_;
    std::size_t& received_;
};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds per exchange: "in:" answered by "ok:" and 64 bytes, `count` times.
double round_trip(int count) {
    test_support::stream_pair p;
    dolm::sockstream& client = *p.client;
    dolm::sockstream& server = *p.server;
    const std::string chunk(dolm::protocol::chunk_size, 'x');
    std::thread answerer([&] {
        std::string key, value;
        while (dolm::read_message(client, key, value)) {
            dolm::write_message(client, dolm::protocol::ok, chunk);
            client.flush();
        }
    });
    std::string key, value;
    const auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        dolm::write_message(server, dolm::protocol::in, "");
        if (!dolm::read_message(server, key, value)) throw std::runtime_error("no answer");
    }
    const double elapsed = seconds_since(start);
    server.socket().close();
    answerer.join();
    return elapsed / count;
}

// Seconds to print `document` raw through the remote path; checks every byte arrived.
double remote_raw(const std::string& document, bool offer) {
    test_support::stream_pair p;
    std::size_t received = 0;
    test_support::local_server_factory objects(
        [&received](dolm::client& c) { return std::make_unique<sink_server>(c, received); });
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "dolm-bench-unused.cache";
    dolm::bitmap_cache cache(folder);  // raw prints fetch no background: never touched
    const dolm::connection_services services{cache};
    std::thread serving([&] {
        try {
            dolm::serve_connection(*p.server, objects, services);
        } catch (const std::exception&) {
            // the client closing after "done" ends the connection with a reset
        }
    });
    std::istringstream in(document);
    std::ostringstream out;
    dolm::local_client local(in, out);
    dolm::remote_options options;
    options.offer = offer;
    dolm::remote_server remote(local, *p.client, options);
    const auto start = clock_type::now();
    remote.print_raw("", false, 1);
    const double elapsed = seconds_since(start);
    p.client->socket().close();
    serving.join();
    if (received != document.size()) throw std::runtime_error("document incomplete");
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string document;
    document.reserve(megabytes << 20);
    for (std::size_t line = 0; document.size() < (megabytes << 20); ++line) {
        document += "riga " + std::to_string(line) + " \\ testo di prova a larghezza fissa\r\n";
    }
    document.resize(megabytes << 20);
    std::vector<double> rtts, old_times, new_times;
    for (int i = 0; i < runs; ++i) {
        rtts.push_back(round_trip(20000));
        old_times.push_back(remote_raw(document, false));
        new_times.push_back(remote_raw(document, true));
    }
    const double rtt = median(rtts);
    const double mb = static_cast<double>(document.size()) / 1e6;
    const double ceiling = static_cast<double>(dolm::protocol::chunk_size) / rtt / 1e6;
    std::printf("remote raw, %zu MB document, sink on the serving side, median of %d runs\n",
                megabytes, runs);
    std::printf(
        "  round trip: %.1f us per exchange (64-byte answer): one chunk per round trip "
        "would carry %.2f MB/s\n",
        rtt * 1e6, ceiling);
    const double old_time = median(old_times), new_time = median(new_times);
    std::printf("  64-byte protocol (read ahead): %.3f s, %.2f MB/s, %.0fx that ceiling\n",
                old_time, mb / old_time, mb / old_time / ceiling);
    std::printf("  negotiated mode:               %.3f s, %.2f MB/s, %.0fx that ceiling\n",
                new_time, mb / new_time, mb / new_time / ceiling);
    return 0;
}

// Remote streams over a real loopback connection: the server's request channel against a client
// that answers from its stream table one line at a time, in order, and records every exchange
// (as a client of either generation does).
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/remote/message.h"
#include "dolm/remote/remote_stream.h"
#include "tests/support/loopback.h"

namespace {

using dolm::stream_name;
using namespace std::string_literals;

struct exchange {
    std::string key, value, answer_key, answer_value;
};

// The client's side: answers stream requests from `table` under `terms`, "ping" with "pong",
// anything else with "error", until the connection ends. Returns what it saw.
std::vector<exchange> answer_requests(dolm::sockstream& connection, dolm::stream_table& table,
                                      dolm::link_terms terms = {}) {
    std::vector<exchange> seen;
    std::string key, value;
    try {
        while (dolm::read_message(connection, key, value)) {
            exchange e{key, value, dolm::protocol::error, ""};
            if (key == "ping") {
                e.answer_key = "pong";
            } else {
                dolm::serve_stream_request(table, key, value, e.answer_key, e.answer_value, terms);
            }
            dolm::write_message(connection, e.answer_key, e.answer_value);
            connection.flush();
            seen.push_back(e);
        }
    } catch (const std::exception&) {
    }
    return seen;
}

dolm::link_terms stream_terms(std::size_t chunk, unsigned window) {
    dolm::link_terms t;
    t.streaming = true;
    t.chunk = chunk;
    t.window = window;
    return t;
}

struct remote_stream_test : ::testing::Test {
    test_support::stream_pair pair;
    dolm::request_channel channel{*pair.server};
    std::istringstream document;
    std::ostringstream output;
    dolm::stream_table table;
    std::future<std::vector<exchange>> client;

    void start(dolm::link_terms terms = {}) {
        channel.set_terms(terms);
        table["in"] = {&document, nullptr, nullptr};
        table["out"] = {nullptr, &output, nullptr};
        client = std::async(std::launch::async,
                            [this, terms] { return answer_requests(*pair.client, table, terms); });
    }
    std::vector<exchange> finish() {
        pair.server.reset();
        return client.get();
    }
    std::string read_all(stream_name s = stream_name::in) {
        dolm::remote_istream in(channel, s);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// A client of the 64-byte protocol: chunks of 64 bytes, then an empty answer, in the order
// asked; the server keeps a read-ahead window of requests in flight and none after the end.
TEST_F(remote_stream_test, OldClientsAreReadAheadInChunksOf64) {
    const std::string text(64 * 300 + 2, 'd');
    document.str(text);
    start();
    EXPECT_EQ(read_all(), text);
    const auto seen = finish();
    ASSERT_GE(seen.size(), 302u);
    // Every request is a read, and the window was full before the first answer was taken.
    EXPECT_LE(seen.size(), 302u + dolm::protocol::read_ahead);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].key, "in");
        EXPECT_EQ(seen[i].value, "");
        EXPECT_EQ(seen[i].answer_key, "ok");
        const std::size_t expected = i < 300 ? 64 : i == 300 ? 2 : 0;
        EXPECT_EQ(seen[i].answer_value.size(), expected) << i;
    }
}

// The stream mode: large chunks, the end marked on the last one (a short read, or a whole one
// with nothing after it), "end" again for every request past it, which settle() takes.
TEST_F(remote_stream_test, StreamModeMarksTheEndAndSettlesWhatIsPast) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1000}, std::size_t{4096}, std::size_t{4096 * 5 + 7}}) {
        SCOPED_TRACE(size);
        test_support::stream_pair fresh;
        dolm::request_channel c(*fresh.server);
        c.set_terms(stream_terms(4096, 8));
        std::istringstream doc(std::string(size, 'x'));
        dolm::stream_table t;
        t["in"] = {&doc, nullptr, nullptr};
        auto peer = std::async(std::launch::async, [&] {
            return answer_requests(*fresh.client, t, stream_terms(4096, 8));
        });
        c.prefetch(stream_name::in);
        std::string got, chunk;
        while (c.next_chunk(stream_name::in, chunk)) {
            EXPECT_LE(chunk.size(), 4096u);
            got += chunk;
        }
        EXPECT_EQ(got, std::string(size, 'x'));
        EXPECT_TRUE(c.settle());
        fresh.server.reset();
        const auto seen = peer.get();
        const std::size_t data_answers = (size + 4095) / 4096;
        ASSERT_GE(seen.size(), std::max<std::size_t>(data_answers, 1));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const bool last_or_after = i + 1 >= std::max<std::size_t>(data_answers, 1);
            EXPECT_EQ(seen[i].answer_key, last_or_after ? "end" : "ok") << i;
            if (i >= data_answers) {
                EXPECT_EQ(seen[i].answer_value, "") << i;
            }
        }
    }
}

// What the server takes from a client's answers, whatever it claims: a chunk longer than the
// terms allow, anything but "ok" to a read, data after the end in the stream mode.
TEST(RequestChannel, AnswersOutsideTheTermsAreACorruptedStream) {
    struct row {
        const char* why;
        dolm::link_terms terms;
        std::vector<std::pair<std::string, std::string>> answers;  // to successive reads
    };
    const row rows[] = {
        {"65 bytes in the 64-byte protocol", {}, {{"ok", std::string(65, 'x')}}},
        {"a chunk past the negotiated size", stream_terms(100, 4), {{"ok", std::string(101, 'x')}}},
        {"a read refused", {}, {{"error", ""}}},
        {"\"end\" without the stream mode", {}, {{"end", "x"}}},
        {"data after the end", stream_terms(100, 4), {{"end", "x"}, {"end", "more"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        test_support::stream_pair p;
        dolm::request_channel c(*p.server);
        c.set_terms(r.terms);
        c.set_read_window(stream_name::in, static_cast<unsigned>(r.answers.size()));
        auto peer = std::async(std::launch::async, [&] {
            std::string key, value;
            for (const auto& answer : r.answers) {
                if (!dolm::read_message(*p.client, key, value)) return;
                dolm::write_message(*p.client, answer.first, answer.second);
                p.client->flush();
            }
        });
        std::string chunk;
        EXPECT_THROW(
            {
                while (c.next_chunk(stream_name::in, chunk)) {
                }
                c.settle();
            },
            dolm::stream_error);
        peer.get();
    }
}

// Writes run ahead of their answers up to the window; a refused one fails the command at the
// latest when the writes are confirmed.
TEST_F(remote_stream_test, WritesAreConfirmedTogether) {
    start(stream_terms(64, 4));
    {
        dolm::remote_ostream out(channel, stream_name::out);
        out << std::string(64 * 10 + 1, 'o');
        out.flush();
    }
    channel.confirm_writes();
    EXPECT_EQ(output.str(), std::string(64 * 10 + 1, 'o'));
    const auto seen = finish();
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.back().value, "o");

    test_support::stream_pair p;
    dolm::request_channel c(*p.server);
    dolm::stream_table read_only;  // no "out": every write is refused
    read_only["in"] = {&document, nullptr, nullptr};
    auto peer =
        std::async(std::launch::async, [&] { return answer_requests(*p.client, read_only); });
    c.write(stream_name::out, "a");
    EXPECT_THROW(c.confirm_writes(), dolm::stream_error);
    p.server.reset();
    peer.get();
}

// Output leaves before any later request, and a call's answer is found behind the answers to
// reads sent before it, which stay for their stream.
TEST_F(remote_stream_test, OrderIsKeptAcrossStreamsAndCalls) {
    document.str(std::string(200, 'd'));
    start();
    dolm::remote_ostream out(channel, stream_name::out);
    channel.set_before_request([&out] { out.flush(); });
    out << "before";
    std::string chunk;
    ASSERT_TRUE(channel.next_chunk(stream_name::in, chunk));  // the read-ahead is in flight now
    std::string key, value;
    ASSERT_TRUE(channel.call("ping", "", key, value));
    EXPECT_EQ(key, "pong");
    std::string rest = chunk;
    while (channel.next_chunk(stream_name::in, chunk)) rest += chunk;
    EXPECT_EQ(rest, std::string(200, 'd'));
    channel.confirm_writes();
    const auto seen = finish();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].key, "out");
    EXPECT_EQ(seen[0].value, "before");
    EXPECT_EQ(output.str(), "before");
}

TEST(ServeStreamRequest, AnswersFromTheTable) {
    std::istringstream in("0123456789");
    std::ostringstream out;
    dolm::stream_table table;
    table["in"] = {&in, nullptr, nullptr};
    table["out"] = {nullptr, &out, nullptr};
    struct row {
        const char* key;
        std::string value;
        bool handled;
        const char* answer_key;
        std::string answer_value;
    };
    const row rows[] = {
        {"in", "", true, "ok", "0123456789"},
        {"in", "", true, "ok", ""},  // end of the document
        {"out", "a:b\n", true, "ok", ""},
        {"out", "", true, "error", ""},
        {"in", "x", true, "error", ""},
        {"bitmap", "", false, "", ""},
        {"IN", "", false, "", ""},
    };
    for (const row& r : rows) {
        std::string key, value;
        EXPECT_EQ(dolm::serve_stream_request(table, r.key, r.value, key, value), r.handled)
            << r.key;
        EXPECT_EQ(key, r.answer_key) << r.key;
        EXPECT_EQ(value, r.answer_value) << r.key;
    }
    EXPECT_EQ(out.str(), "a:b\n");

    // After the end a few more reads are answered empty; the next one ends the command.
    std::string key, value;
    for (unsigned i = 0; i < dolm::protocol::reads_after_end; ++i) {
        EXPECT_TRUE(dolm::serve_stream_request(table, "in", "", key, value));
        EXPECT_EQ(key + ":" + value, "ok:");
    }
    EXPECT_THROW(dolm::serve_stream_request(table, "in", "", key, value), dolm::stream_error);
}

// The stream mode's answers: whole chunks as "ok" while more follows; the last bytes as "end",
// whether the read ended short or nothing came after a whole one; "end" ever after.
TEST(ServeStreamRequest, StreamModeEndsWithEnd) {
    const dolm::link_terms terms = stream_terms(4, 8);
    struct row {
        std::string document;
        std::vector<std::pair<std::string, std::string>> answers;
    };
    const row rows[] = {
        {"", {{"end", ""}, {"end", ""}}},
        {"abcdefgh", {{"ok", "abcd"}, {"end", "efgh"}, {"end", ""}}},
        {"abcdef", {{"ok", "abcd"}, {"end", "ef"}, {"end", ""}}},
    };
    for (const row& r : rows) {
        std::istringstream in(r.document);
        dolm::stream_table table;
        table["in"] = {&in, nullptr, nullptr};
        for (const auto& expected : r.answers) {
            std::string key, value;
            ASSERT_TRUE(dolm::serve_stream_request(table, "in", "", key, value, terms));
            EXPECT_EQ(key, expected.first) << r.document;
            EXPECT_EQ(value, expected.second) << r.document;
        }
    }
    std::ostringstream out;
    dolm::stream_table table;
    table["out"] = {nullptr, &out, nullptr};
    std::string key, value;
    EXPECT_THROW(dolm::serve_stream_request(table, "out", "12345", key, value, terms),
                 dolm::stream_error);
}

}  // namespace

// Remote streams over a real loopback connection, against a client that answers from its
// stream table and records every exchange.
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

struct exchange {
    std::string key, value, answer_key, answer_value;
};

// The client's side: answers stream requests from `table`, "ping" with "pong", anything else
// with "error", until the connection ends. Returns what it saw.
std::vector<exchange> answer_requests(dolm::sockstream& connection, dolm::stream_table& table) {
    std::vector<exchange> seen;
    std::string key, value;
    while (dolm::read_message(connection, key, value)) {
        exchange e{key, value, dolm::protocol::error, ""};
        if (key == "ping") {
            e.answer_key = "pong";
        } else {
            dolm::serve_stream_request(table, key, value, e.answer_key, e.answer_value);
        }
        dolm::write_message(connection, e.answer_key, e.answer_value);
        connection.flush();
        seen.push_back(e);
    }
    return seen;
}

struct remote_stream_test : ::testing::Test {
    test_support::stream_pair pair;
    std::istringstream document;
    std::ostringstream output;
    dolm::stream_table table;
    std::future<std::vector<exchange>> client;

    void start() {
        table["in"] = {&document, nullptr, nullptr};
        table["out"] = {nullptr, &output, nullptr};
        client =
            std::async(std::launch::async, [this] { return answer_requests(*pair.client, table); });
    }
    std::vector<exchange> finish() {
        pair.server.reset();
        return client.get();
    }
};

TEST_F(remote_stream_test, DocumentComesInChunksOf64ThenAnEmptyAnswer) {
    const std::string text(130, 'd');
    document.str(text);
    start();
    {
        dolm::remote_istream in(*pair.server, "in");
        const std::string got((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        EXPECT_EQ(got, text);
    }
    const auto seen = finish();
    ASSERT_EQ(seen.size(), 4u);
    const std::size_t sizes[] = {64, 64, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].key, "in");
        EXPECT_EQ(seen[i].value, "");
        EXPECT_EQ(seen[i].answer_key, "ok");
        EXPECT_EQ(seen[i].answer_value.size(), sizes[i]);
    }
}

TEST_F(remote_stream_test, SixtyFiveBytesGoAs64AtOnceAndOneLater) {
    // Each way the 65th byte may leave: explicit flush, the next exchange on the connection
    // (the tie), the destruction of the stream.
    enum trigger { flush, connection_traffic, destruction };
    for (trigger how : {flush, connection_traffic, destruction}) {
        SCOPED_TRACE(how);
        test_support::stream_pair fresh;
        std::ostringstream got;
        dolm::stream_table t;
        t["out"] = {nullptr, &got, nullptr};
        auto peer =
            std::async(std::launch::async, [&] { return answer_requests(*fresh.client, t); });
        auto out = std::make_unique<dolm::remote_ostream>(*fresh.server, "out");
        *out << std::string(64, 'a') << 'b';
        if (how == flush) out->flush();
        if (how == connection_traffic) {
            dolm::write_message(*fresh.server, "ping", "");
            std::string key, value;
            ASSERT_TRUE(dolm::read_message(*fresh.server, key, value));
            EXPECT_EQ(key, "pong");
        }
        out.reset();
        fresh.server.reset();
        const auto seen = peer.get();
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0].key, "out");
        EXPECT_EQ(seen[0].value, std::string(64, 'a'));
        EXPECT_EQ(seen[1].key, "out");
        EXPECT_EQ(seen[1].value, "b");
        EXPECT_EQ(seen.size(), how == connection_traffic ? 3u : 2u);
        EXPECT_EQ(got.str(), std::string(64, 'a') + "b");
    }
}

TEST_F(remote_stream_test, WrongDirectionAndUnknownNamesAreRefused) {
    start();
    // Reading the output: the client answers "error"; the buffer raises, the stream goes bad.
    dolm::remote_istream wrong_way(*pair.server, "out");
    EXPECT_THROW(wrong_way.rdbuf()->sgetc(), dolm::stream_error);
    dolm::remote_istream unknown(*pair.server, "bitmap");
    EXPECT_EQ(unknown.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(unknown.bad());
    {
        dolm::remote_ostream write_input(*pair.server, "in");
        write_input << 'x' << std::flush;
        EXPECT_TRUE(write_input.bad());
    }
    const auto seen = finish();
    ASSERT_EQ(seen.size(), 3u);
    for (const exchange& e : seen) EXPECT_EQ(e.answer_key, "error") << e.key;
    EXPECT_EQ(output.str(), "");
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

TEST_F(remote_stream_test, AnswerLongerThanAChunkIsACorruptedStream) {
    // A client that answers every read with 65 bytes, one more than the protocol carries.
    auto peer = std::async(std::launch::async, [this] {
        std::string key, value;
        while (dolm::read_message(*pair.client, key, value)) {
            dolm::write_message(*pair.client, "ok", std::string(65, 'x'));
            pair.client->flush();
        }
    });
    dolm::remote_istream in(*pair.server, "in");
    EXPECT_THROW(in.rdbuf()->sgetc(), dolm::stream_error);
    pair.server.reset();
    peer.get();
}

}  // namespace

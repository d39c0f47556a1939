// Message lines: escaping both ways, the first colon, and bad lines.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dolm/remote/message.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::string_literals;

TEST(MessageLine, WritesEscapedLinesThatReadBackUnchanged) {
    struct row {
        std::string key, value, line;
    };
    const row rows[] = {
        {"out", "\n\r\\", "out:\\n\\r\\\\\n"},
        {"ok", "a:b::c", "ok:a:b::c\n"},  // only the first colon separates
        {"in", "", "in:\n"},
        {"", "v", ":v\n"},  // an empty key is still a key
        {"bitmap", "\0\x7f\x80\xff \t"s, "bitmap:\0\x7f\x80\xff \t\n"s},  // other bytes as is
        {"ok", "\\n", "ok:\\\\n\n"},  // a backslash before n stays two bytes
    };
    std::ostringstream all;
    for (const row& r : rows) {
        std::ostringstream one;
        dolm::write_message(one, r.key, r.value);
        EXPECT_EQ(one.str(), r.line) << r.line;
        dolm::write_message(all, r.key, r.value);
    }
    std::istringstream in(all.str());
    std::string key, value;
    for (const row& r : rows) {
        ASSERT_TRUE(dolm::read_message(in, key, value));
        EXPECT_EQ(key, r.key);
        EXPECT_EQ(value, r.value);
    }
    EXPECT_FALSE(dolm::read_message(in, key, value));  // end of input
}

TEST(MessageLine, LastLineWithoutLineFeedStillCounts) {
    std::istringstream in("done:");
    std::string key, value;
    ASSERT_TRUE(dolm::read_message(in, key, value));
    EXPECT_EQ(key, "done");
    EXPECT_FALSE(dolm::read_message(in, key, value));
}

TEST(MessageLine, BadLinesRaiseCorruptedStream) {
    const std::string bad[] = {
        "no colon\n", "ok:a\\x\n", "ok:ends with backslash\\\n", "ok:\\t\n", "ok:\\N\n",
        "ok:\\\n",  // the line feed after a backslash ends the line; it is not an escape
    };
    for (const std::string& line : bad) {
        std::istringstream in(line);
        std::string key, value;
        try {
            dolm::read_message(in, key, value);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const dolm::stream_error& e) {
            EXPECT_STREQ(e.what(), "corrupted stream");
        }
    }
}

TEST(MessageLine, LineLongerThanTheLimitIsACorruptedStream) {
    struct row {
        const char* why;
        std::string input;
        std::size_t limit;
        bool accepted;
    };
    const row rows[] = {
        {"at the limit", "k:" + std::string(6, 'v') + "\n", 8, true},
        {"one byte past it", "k:" + std::string(7, 'v') + "\n", 8, false},
        {"no line feed at all", std::string(100, 'x'), 8, false},
        {"the protocol's limit", "ok:" + std::string(dolm::protocol::max_line - 3, 'v') + "\n",
         dolm::protocol::max_line, true},
        {"past the protocol's limit", std::string(dolm::protocol::max_line + 1, 'x') + "\n",
         dolm::protocol::max_line, false},
    };
    // Read from a string, and from a socket (whose reader takes the line a piece at a time).
    for (const bool socket : {false, true}) {
        for (const row& r : rows) {
            std::istringstream text(r.input);
            test_support::stream_pair pair;
            if (socket) {
                pair.client->write(r.input.data(), static_cast<std::streamsize>(r.input.size()));
                pair.client->flush();
                pair.client->socket().shutdown_send();
            }
            std::istream& in = socket ? static_cast<std::istream&>(*pair.server) : text;
            std::string key, value;
            if (r.accepted) {
                EXPECT_TRUE(dolm::read_message(in, key, value, r.limit)) << r.why << socket;
                EXPECT_EQ(key + ":" + value + "\n", r.input) << r.why << socket;
            } else {
                EXPECT_THROW(dolm::read_message(in, key, value, r.limit), dolm::stream_error)
                    << r.why << socket;
            }
        }
    }
}

}  // namespace

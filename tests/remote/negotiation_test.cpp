// The offer, the answer and content names as texts: what each side makes of the other's words.
#include "dolm/remote/negotiation.h"

#include <string>

#include <gtest/gtest.h>

#include "dolm/remote/message.h"
#include "dolm/remote/remote_server.h"

namespace {

using dolm::link_terms;

link_terms terms(bool streaming, std::size_t chunk, unsigned window, bool reasons = false,
                 bool content = false, int page = 0) {
    link_terms t;
    t.streaming = streaming;
    t.chunk = chunk;
    t.window = window;
    t.reasons = reasons;
    t.content_names = content;
    t.code_page = page;
    return t;
}

TEST(Negotiation, ClientOffersEverythingAndTakesOnlyWhatItOffered) {
    const link_terms offered = dolm::client_offer(850);
    EXPECT_EQ(dolm::offer_text(offered),
              "stream=32760 window=64 reasons content-names code-page=850");
    EXPECT_EQ(dolm::offer_text(dolm::client_offer(0)),
              "stream=32760 window=64 reasons content-names");
    struct row {
        const char* answer;
        bool valid;
        link_terms expected;
    };
    const row rows[] = {
        {"", true, {}},  // nothing accepted: the 64-byte protocol
        {"stream=32760 window=64 reasons content-names code-page=850", true,
         terms(true, 32760, 64, true, true, 850)},
        {"stream=1000", true, terms(true, 1000, 1)},  // no window: one request at a time
        {"reasons", true, terms(false, 64, 1, true)},
        {"stream=32761", false, {}},  // more than offered
        {"stream=63", false, {}},     // less than the 64-byte protocol
        {"window=65 stream=100", false, {}},
        {"window=4", false, {}},       // a window without the stream mode
        {"code-page=437", false, {}},  // not the page offered
        {"compression", false, {}},    // never offered
        {"stream=12x", false, {}},     // malformed
        {"reasons=1", false, {}},
    };
    for (const row& r : rows) {
        if (r.valid) {
            EXPECT_EQ(dolm::accepted_terms(r.answer, offered), r.expected) << r.answer;
        } else {
            EXPECT_THROW(dolm::accepted_terms(r.answer, offered), dolm::stream_error) << r.answer;
        }
    }
}

TEST(Negotiation, ServerClampsToItsLimitsAndIgnoresWhatItDoesNotKnow) {
    struct row {
        const char* offer;
        link_terms expected;
        int unknown_page;
    };
    const row rows[] = {
        {"", {}, 0},
        {"stream=32760 window=64 reasons content-names code-page=850",
         terms(true, 32760, 64, true, true, 850), 0},
        // Beyond the limits: the chunk to 32760, the window to what 2 MiB allows.
        {"stream=999999999999 window=999999999999", terms(true, 32760, 64), 0},
        {"stream=1000 window=5000", terms(true, 1000, 64), 0},
        {"stream=100000 window=3", terms(true, 32760, 3), 0},
        {"stream=64", terms(true, 64, 1), 0},
        {"stream=10 window=3", {}, 0},  // below 64: no stream mode
        {"window=3", {}, 0},
        {"code-page=999 reasons", terms(false, 64, 1, true), 999},
        {"later future=2 stream=x reasons=1 code-page=", {}, 0},
        {"  reasons   content-names ", terms(false, 64, 1, true, true), 0},
    };
    for (const row& r : rows) {
        int unknown = -1;
        EXPECT_EQ(dolm::server_terms(r.offer, unknown), r.expected) << r.offer;
        EXPECT_EQ(unknown, r.unknown_page) << r.offer;
    }
    EXPECT_EQ(dolm::accept_text(terms(true, 32760, 64, true, true, 437)),
              "stream=32760 window=64 reasons content-names code-page=437");
    EXPECT_EQ(dolm::accept_text({}), "");
}

TEST(Negotiation, ContentNamesHaveOneForm) {
    const std::string digest(64, 'a');
    dolm::content_name name;
    ASSERT_TRUE(
        dolm::parse_content_name("sha256:" + digest + ":1047894:20260301101500.123456789", name));
    EXPECT_EQ(name.sha256, digest);
    EXPECT_EQ(name.size, 1047894u);
    EXPECT_EQ(name.time, "20260301101500.123456789");
    EXPECT_EQ(dolm::format_content_name(name),
              "sha256:" + digest + ":1047894:20260301101500.123456789");
    EXPECT_EQ(dolm::content_key(name), "sha256:" + digest + ":1047894");
    const std::string bad[] = {
        "<C:\\logo.bmp><20050307090530>",                                  // a name by path
        "sha256:" + std::string(63, 'a') + ":1:20260301101500.123456789",  // short digest
        "sha256:" + std::string(64, 'A') + ":1:20260301101500.123456789",  // upper case
        "sha256:" + digest + ":-1:20260301101500.123456789",
        "sha256:" + digest + ":1:20260301101500",  // no fraction
        "sha256:" + digest + ":1:20260301101500.12345678x",
        "sha256:" + digest + ":1:20260301101500.123456789\n",
        "sha1:" + digest + ":1:20260301101500.123456789",
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(dolm::parse_content_name(text, name)) << text;
    }
}

// A reason travels from a server the client may not trust to the user's terminal.
TEST(Negotiation, ReasonsAreShownWithoutTerminalControls) {
    struct row {
        std::string reason, shown;
    };
    const row rows[] = {
        {"stampa su file non ammessa da remoto", "stampa su file non ammessa da remoto"},
        {"già pronta: é €", "già pronta: é €"},  // UTF-8 stays
        {"a\x1b[31mb\x07\x7f", "a?[31mb??"},
        {"c1 \xc2\x9b"
         "1m",
         "c1 ?1m"},
        {"latin-1 \xe8 alone", "latin-1 ? alone"},    // not UTF-8
        {"\xed\xa0\x80 surrogate", "??? surrogate"},  // not a character
        {"\xf4\x90\x80\x80 too high", "???? too high"},
        {std::string(2000, 'x'), std::string(1000, 'x')},
        {std::string(999, 'x') + "é", std::string(999, 'x')},  // never half a character
    };
    for (const row& r : rows) EXPECT_EQ(dolm::printable_reason(r.reason), r.shown) << r.reason;
}

}  // namespace

// Whole conversations on loopback: the real client side (remote_server, and the built dolm as a
// process) against serve_connection on a thread, whose local server is a recording fake.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dolm/base/client.h"
#include "dolm/base/factory.h"
#include "dolm/base/server.h"
#include "dolm/base/service.h"
#include "dolm/base/sha256.h"
#include "dolm/remote/archive.h"
#include "dolm/remote/bitmap_cache.h"
#include "dolm/remote/message.h"
#include "dolm/remote/remote_client.h"
#include "dolm/remote/remote_server.h"
#include "dolm/remote/sockstream.h"
#include "tests/remote/serving_side.h"
#include "tests/support/local_server_factory.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// What the serving side's local server saw, for the test to check.
struct record {
    std::mutex lock;
    std::string document;                   // the input bytes of the last command
    std::vector<std::string> bitmap_bytes;  // the content of every resolved bitmap, in order
};

// The report the fake info writes: longer than one chunk, with bytes that need escaping.
const std::string report =
    "Sistema: Linux test\r\nStampanti:\n  a\\b: c\n" + std::string(100, '#') + "\n\0\xff end"s;

// A local server that records instead of printing. print draws three pages, each resolving
// every background bitmap (and "stray.bmp" too when the printer is named "stray").
class fake_server : public dolm::server {
  public:
    fake_server(dolm::client& c, record& r) : client_(c), record_(r) {}
    void info() override { client_.output() << report; }
    void print_raw(const std::string& printer, bool, unsigned) override {
        if (printer == "stream") {
            // Through stream operations, which turn a broken document into a bad stream.
            char block[100];
            while (client_.input().read(block, sizeof block) || client_.input().gcount() > 0) {
            }
            return;
        }
        read_document();
        if (printer == "fail") throw std::runtime_error("stampante guasta");
    }
    void xml(unsigned) override {}
    void print(const std::string& printer, unsigned, unsigned,
               const dolm::document_layout& layout) override {
        read_document();
        for (int page = 0; page < 3; ++page) {
            for (const dolm::bitmap_type& b : layout.bitmaps) {
                const std::string path = client_.resolve_bitmap(b.file);
                std::lock_guard<std::mutex> hold(record_.lock);
                record_.bitmap_bytes.push_back(test_support::read_file(path));
            }
            if (printer == "stray") client_.resolve_bitmap("stray.bmp");
        }
    }

  private:
    void read_document() {
        // Through the buffer, as the interpreter reads: stream errors reach us directly.
        std::streambuf& source = *client_.input().rdbuf();
        std::string bytes;
        for (int c = source.sbumpc(); c != std::char_traits<char>::eof(); c = source.sbumpc()) {
            bytes += static_cast<char>(c);
        }
        std::lock_guard<std::mutex> hold(record_.lock);
        record_.document = bytes;
    }
    dolm::client& client_;
    record& record_;
};

// One bitmap cache for every test of this program, as one server keeps it for all its
// connections.
dolm::bitmap_cache& shared_cache() {
    static test_support::temp_dir folder;
    static dolm::bitmap_cache cache(folder.path() / "test.cache");
    return cache;
}

// The recording fake's parts: a base of their own, so they exist before the serving side's
// threads start and outlive them.
struct fake_parts {
    record seen;
    test_support::local_server_factory objects{
        [this](dolm::client& c) { return std::make_unique<fake_server>(c, seen); }};
};

// The serving side with a recording fake as its local server.
struct serving_side : fake_parts, remote_test::serving_side {
    serving_side() : remote_test::serving_side(&objects, &shared_cache()) {}
    std::string document() {
        std::lock_guard<std::mutex> hold(seen.lock);
        return seen.document;
    }
};

// The cache's identifiers that name `path` (one per transfer of a version of it), as a client
// of the 64-byte protocol names its files; the test's serving side gives its peers no address.
std::vector<std::string> index_lines_for(const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& key : shared_cache().keys("")) {
        if (key.find("<" + path + "><") == 0) lines.push_back(key);
    }
    return lines;
}

// Entries of the cache for the bytes `content`, as the negotiated mode names them: 0 or 1.
std::size_t index_lines_for_content(const std::string& content) {
    dolm::sha256 digest;
    digest.update(content.data(), content.size());
    return shared_cache().keys("*").count(digest.finish_hex());
}

// Transfers into the cache of the file `path` holding `content`, as the client named it.
std::size_t transfers(bool negotiated, const std::string& path, const std::string& content) {
    return negotiated ? index_lines_for_content(content) : index_lines_for(path).size();
}

// Bytes no earlier test has sent, so that content names are new to the shared cache.
std::string unique_bytes(const std::string& text) {
    static int serial = 0;
    return text + " #" + std::to_string(++serial) + " " + std::to_string(::getpid());
}

test_support::process_options with_input(const std::string& input) {
    test_support::process_options options;
    options.input = input;
    return options;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

dolm::remote_options offering(bool offer) {
    dolm::remote_options o;
    o.offer = offer;
    return o;
}

// One command through remote_server, as the front end runs it; `offer` false makes it a client
// of the 64-byte protocol.
struct client_side {
    explicit client_side(const std::string& port, std::string document = {}, bool offer = true)
        : in(document), remote(local, connection, offering(offer)) {
        connection.socket().connect("127.0.0.1", port);
    }
    std::istringstream in;
    std::ostringstream out;
    dolm::local_client local{in, out};
    dolm::sockstream connection;
    dolm::remote_server remote;
};

// Each row in both protocols: true, the negotiated mode; false, the 64-byte protocol.
class Conversations : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, Conversations, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                             return mode.param ? "Negotiated" : "Old";
                         });

TEST(Conversation, InfoGivesExactlyTheLocalBytes) {
    record local_record;
    std::istringstream none;
    std::ostringstream local_out;
    dolm::local_client local(none, local_out);
    fake_server(local, local_record).info();

    serving_side side;
    {
        client_side c(side.port());
        c.remote.info();
        EXPECT_EQ(c.out.str(), local_out.str());
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{""});
}

// A printer error reaches the user in the negotiated mode; a client of the 64-byte protocol
// sees the connection close, as it always did.
TEST_P(Conversations, RawDeliversTheDocumentAndPrinterErrorsReachTheClient) {
    const bool negotiated = GetParam();
    serving_side side;
    std::string document;
    for (int i = 0; i < 10000; ++i) document += "riga " + std::to_string(i) + "\r\n\x1a\0\\"s;
    {
        client_side c(side.port(), document, negotiated);
        c.remote.print_raw("", true, 2);
    }
    EXPECT_EQ(side.document(), document);
    {
        client_side c(side.port(), "abc", negotiated);
        try {
            c.remote.print_raw("fail", false, 1);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), negotiated ? "stampante guasta" : "corrupted stream");
        }
    }
    EXPECT_EQ(sorted(side.errors(2)), (std::vector<std::string>{"", "stampante guasta"}));
    EXPECT_EQ(side.document(), "abc");
}

TEST_P(Conversations, BackgroundIsFetchedOnceAndAgainWhenChanged) {
    const bool negotiated = GetParam();
    test_support::temp_dir client_files;
    const std::string logo = client_files.file("logo.bmp");
    // Longer than the copy's block and than a stream chunk, with bytes the lines escape.
    const std::string first = unique_bytes("BM first version\n\r\\" + std::string(70000, 'p'));
    test_support::write_file(logo, first);
    dolm::document_layout layout;
    layout.bitmaps = {{logo, 0, 0, 0, 0}};
    serving_side side;
    for (int run = 0; run < 2; ++run) {
        client_side c(side.port(), "pagina\f", negotiated);
        c.remote.print("", 66, 1, layout);
    }
    EXPECT_EQ(transfers(negotiated, logo, first), 1u) << "one transfer for six pages of two prints";
    // Touched with the same bytes: named by content, nothing to fetch again.
    fs::last_write_time(logo, fs::last_write_time(logo) + 10s);
    {
        client_side c(side.port(), "pagina\f", negotiated);
        c.remote.print("", 66, 1, layout);
    }
    // (By path, every version is one line more.)
    EXPECT_EQ(transfers(negotiated, logo, first), negotiated ? 1u : 2u);
    const std::string second = unique_bytes("BM second");
    test_support::write_file(logo, second);
    fs::last_write_time(logo, fs::last_write_time(logo) + 20s);
    {
        client_side c(side.port(), "", negotiated);
        c.remote.print("", 66, 1, layout);
    }
    EXPECT_EQ(transfers(negotiated, logo, second), negotiated ? 1u : 3u);
    EXPECT_EQ(side.errors(4), std::vector<std::string>(4, ""));
    ASSERT_EQ(side.seen.bitmap_bytes.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(side.seen.bitmap_bytes[i], i < 9 ? first : second) << i;
    }
}

TEST_P(Conversations, TwoClientsAskingForOneNewBitmapCauseOneTransfer) {
    const bool negotiated = GetParam();
    test_support::temp_dir client_files;
    const std::string logo = client_files.file("shared.bmp");
    // Long enough for the second to arrive meanwhile.
    const std::string content = unique_bytes(std::string(200000, 's'));
    test_support::write_file(logo, content);
    dolm::document_layout layout;
    layout.bitmaps = {{logo, 0, 0, 0, 0}};
    serving_side side;
    auto print = [&] {
        client_side c(side.port(), "", negotiated);
        c.remote.print("", 66, 1, layout);
    };
    std::thread first(print), second(print);
    first.join();
    second.join();
    EXPECT_EQ(transfers(negotiated, logo, content), 1u);
    EXPECT_EQ(side.errors(2), std::vector<std::string>(2, ""));
    EXPECT_EQ(side.seen.bitmap_bytes, std::vector<std::string>(6, content));
}

TEST(Conversation, BitmapIdentifierNamesTheCompletePathAndUtcTime) {
    test_support::temp_dir d;
    const std::string file = d.file("a.bmp");
    test_support::write_file(file, "x");
    fs::last_write_time(
        file, std::chrono::file_clock::from_sys(
                  std::chrono::sys_days{std::chrono::March / 7 / 2005} + 9h + 5min + 30s));
    const std::string id = dolm::bitmap_identifier(file);
    EXPECT_EQ(id, "<" + file + "><20050307090530>");
    // The same file through a relative, unnormalised path gets the same identifier.
    const fs::path here = fs::current_path();
    fs::current_path(d.path());
    const std::string relative = dolm::bitmap_identifier("./sub/../a.bmp");
    fs::current_path(here);
    EXPECT_EQ(relative, id);
    EXPECT_THROW(dolm::bitmap_identifier(d.file("missing.bmp")), fs::filesystem_error);
}

TEST_P(Conversations, BitmapNotOfTheCommandOrMissingEndsTheCommand) {
    const bool negotiated = GetParam();
    test_support::temp_dir client_files;
    const std::string logo = client_files.file("logo2.bmp");
    test_support::write_file(logo, unique_bytes("BM"));
    dolm::document_layout layout;
    layout.bitmaps = {{logo, 0, 0, 0, 0}};
    serving_side side;
    {
        // "stray.bmp" does not exist here: a client that examined it would fail on its own
        // file-system error instead of answering "error".
        client_side c(side.port(), "", negotiated);
        try {
            c.remote.print("stray", 66, 1, layout);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         negotiated ? "impossibile accedere al file bitmap" : "corrupted stream");
        }
    }
    {
        // A background the client cannot find ends the command there, with the file-system
        // error; the serving side sees the connection end inside resolve_bitmap.
        fs::remove(logo);
        client_side c(side.port(), "", negotiated);
        EXPECT_THROW(c.remote.print("", 66, 1, layout), fs::filesystem_error);
    }
    {
        // A folder named as the background cannot be opened as its file (it would read as an
        // empty one and be cached as such).
        fs::create_directory(logo);
        fs::last_write_time(logo, fs::last_write_time(logo) + 20s);  // not the cached version
        client_side c(side.port(), "", negotiated);
        try {
            c.remote.print("", 66, 1, layout);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "impossibile aprire file bitmap");
        }
    }
    EXPECT_EQ(side.errors(3), std::vector<std::string>(3, "impossibile accedere al file bitmap"));
}

// A hand-driven peer on the raw message lines.
struct raw_peer {
    explicit raw_peer(const std::string& port) { s.socket().connect("127.0.0.1", port); }
    void send(const std::string& key, const std::string& value = "") {
        dolm::write_message(s, key, value);
        s.flush();
    }
    std::pair<std::string, std::string> next() {
        std::pair<std::string, std::string> m;
        if (!dolm::read_message(s, m.first, m.second)) m.first = "<end>";
        return m;
    }
    // The next line that is not a read request of `stream`; such requests (the read-ahead a
    // server keeps in flight) are answered as at the end of the stream, in order.
    std::pair<std::string, std::string> next_past(const std::string& stream) {
        auto m = next();
        for (; m.first == stream && m.second.empty(); m = next()) send("ok");
        return m;
    }
    dolm::sockstream s;
};

TEST(Conversation, UnknownCommandIsAnsweredErrorAndTheConnectionServesOn) {
    serving_side side;
    {
        raw_peer peer(side.port());
        peer.send("stampa");
        EXPECT_EQ(peer.next().first, "error");
        peer.send("info");
        std::string got;
        for (auto m = peer.next(); m.first == "out"; m = peer.next()) {
            got += m.second;
            peer.send("ok");
        }
        EXPECT_EQ(got, report);
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{""});
}

TEST(Conversation, BadInputEndsTheConnectionCleanly) {
    const auto h3 = "22 serialization::archive 3 "s;
    struct row {
        const char* why;
        std::vector<std::pair<std::string, std::string>> lines;  // sent, answers ignored
        const char* error;                                       // on the serving side
    };
    const row rows[] = {
        {"line without colon", {{"", "garbage"}}, "corrupted stream"},
        {"bad escape", {{"", "info:\\x"}}, "corrupted stream"},
        {"oversized record length", {{"print-raw", h3 + "0 0 1000000000 x 0 1"}}, "?"},
        {"truncated record", {{"print", h3 + "0 0 0  66 1 0 0"}}, "?"},
        {"document answer that is not ok",
         {{"print-raw", h3 + "0 0 0  0 1"}, {"no", ""}},
         "corrupted stream"},
        {"same, read by stream operations: no done for a broken document",
         {{"print-raw", h3 + "0 0 6 stream 0 1"}, {"no", ""}},
         "corrupted stream"},
    };
    serving_side side;
    for (const row& r : rows) {
        raw_peer peer(side.port());
        for (const auto& [key, value] : r.lines) {
            if (key.empty()) {
                peer.s << value << '\n' << std::flush;
            } else {
                peer.send(key, value);
            }
        }
        // The serving side may still send requests (its read-ahead); then the connection ends.
        std::string key;
        for (int i = 0; i < 1000 && key != "<end>" && key != "done"; ++i) key = peer.next().first;
        EXPECT_EQ(key, "<end>") << r.why;
    }
    const auto errors = side.errors(std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        if (std::string(rows[i].error) == "?") {
            EXPECT_TRUE(errors[i].starts_with("invalid record")) << rows[i].why << errors[i];
        } else {
            EXPECT_EQ(errors[i], rows[i].error) << rows[i].why;
        }
    }
}

TEST(Conversation, BrokenTransferLeavesNoCacheEntry) {
    serving_side side;
    dolm::document_layout layout;
    const std::string id = "<" + side.port() + "/broken.bmp><20260101000000>";
    layout.bitmaps = {{"broken.bmp", 0, 0, 0, 0}};
    for (int attempt = 0; attempt < 2; ++attempt) {
        raw_peer peer(side.port());
        peer.send("print", dolm::save_record(dolm::print_parms{"", 66, 1, layout}));
        EXPECT_EQ(peer.next().first, "in");
        peer.send("ok");  // empty document
        auto m = peer.next_past("in");
        ASSERT_EQ(m.first, "bitmap-id");
        peer.send("ok", dolm::save_record(dolm::bitmap_parms{"broken.bmp", id}));
        ASSERT_EQ(peer.next().first, "bitmap-open");
        peer.send("ok");
        ASSERT_EQ(peer.next().first, "bitmap");
        if (attempt == 0) {
            peer.send("ok", "partial bytes");
            ASSERT_EQ(peer.next().first, "bitmap");
            continue;  // the peer disappears mid-transfer
        }
        peer.send("ok", "whole");
        ASSERT_EQ(peer.next().first, "bitmap");
        peer.send("ok");
        // One identification serves every page of the command.
        EXPECT_EQ(peer.next_past("bitmap").first, "done");
    }
    EXPECT_EQ(sorted(side.errors(2)), (std::vector<std::string>{"", "corrupted stream"}));
    EXPECT_EQ(side.seen.bitmap_bytes, std::vector<std::string>(3, "whole"));
    // Nothing half-written is left in the folder.
    for (const auto& entry : fs::directory_iterator(shared_cache().folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("part-")) << entry.path();
    }
}

// Lowers the largest file this process may write, for the guard's lifetime; writes beyond it
// fail (EFBIG) instead of raising SIGXFSZ.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
};

TEST_P(Conversations, CacheWriteFailureLeavesNoCacheEntry) {
    const bool negotiated = GetParam();
    test_support::temp_dir client_files;
    const std::string logo = client_files.file("big.bmp");
    const std::string content = unique_bytes(std::string(150000, 'b'));
    test_support::write_file(logo, content);
    dolm::document_layout layout;
    layout.bitmaps = {{logo, 0, 0, 0, 0}};
    serving_side side;
    {
        file_size_limit limit(10000);  // the copy into the cache fails part-way
        client_side c(side.port(), "", negotiated);
        try {
            c.remote.print("", 66, 1, layout);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         negotiated ? "impossibile creare file in cache" : "corrupted stream");
        }
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{"impossibile creare file in cache"});
    EXPECT_EQ(transfers(negotiated, logo, content), 0u);
    {
        client_side c(side.port(), "", negotiated);
        c.remote.print("", 66, 1, layout);  // fetched again, whole this time
    }
    EXPECT_EQ(transfers(negotiated, logo, content), 1u);
    EXPECT_EQ(side.seen.bitmap_bytes, std::vector<std::string>(3, content));
}

TEST(Conversation, IdentifierWithLineEndIsRefused) {
    serving_side side;
    dolm::document_layout layout;
    layout.bitmaps = {{"x.bmp", 0, 0, 0, 0}};
    {
        raw_peer peer(side.port());
        peer.send("print", dolm::save_record(dolm::print_parms{"", 66, 1, layout}));
        EXPECT_EQ(peer.next().first, "in");
        peer.send("ok");
        ASSERT_EQ(peer.next_past("in").first, "bitmap-id");
        peer.send("ok", dolm::save_record(dolm::bitmap_parms{"x.bmp", "<a>\n<b>"}));
        EXPECT_EQ(peer.next().first, "<end>");
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{"impossibile accedere al file bitmap"});
}

// The terms hold for the one command after the offer: the next command without an offer is
// served in the 64-byte protocol again. Words the server does not know are left out of its answer.
TEST(Conversation, OfferHoldsForTheNextCommandOnly) {
    serving_side side;
    {
        raw_peer peer(side.port());
        peer.send("offer", "stream=1000 window=4 reasons content-names code-page=850 later=1");
        peer.send("info");
        EXPECT_EQ(peer.next(), std::make_pair("accept"s,
                                              "stream=1000 window=4 reasons content-names "
                                              "code-page=850"s));
        auto m = peer.next();
        EXPECT_EQ(m, std::make_pair("out"s, report)) << "one line for the whole report";
        peer.send("ok");
        EXPECT_EQ(peer.next().first, "done");
        peer.send("info");
        std::string got;
        std::size_t lines = 0;
        for (m = peer.next(); m.first == "out"; m = peer.next(), ++lines) {
            EXPECT_LE(m.second.size(), dolm::protocol::chunk_size);
            got += m.second;
            peer.send("ok");
        }
        EXPECT_EQ(m.first, "done");
        EXPECT_EQ(got, report);
        EXPECT_EQ(lines, (report.size() + 63) / 64);
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{""});
}

// A code page the server does not know is not accepted, and a print in it is refused with a
// reason: nothing is drawn in a page the client did not mean.
TEST(Conversation, UnknownCodePageIsRefusedWithAReason) {
    serving_side side;
    {
        raw_peer peer(side.port());
        peer.send("offer", "reasons code-page=999");
        peer.send("print", dolm::save_record(dolm::print_parms{}));
        EXPECT_EQ(peer.next(), std::make_pair("accept"s, "reasons"s));
        EXPECT_EQ(peer.next(),
                  std::make_pair("fail"s, "codepage 999 non supportata dal server di stampa"s));
        EXPECT_EQ(peer.next().first, "<end>");
    }
    EXPECT_EQ(side.errors(1),
              std::vector<std::string>{"codepage 999 non supportata dal server di stampa"});
}

// The client asks again, without the offer, only when the server ended the connection without
// a word: such a server has run nothing. A server that answered has run the command (or refused
// it) and is never asked twice.
TEST(Conversation, ClientFallsBackOnlyAfterASilentClose) {
    struct row {
        const char* why;
        std::vector<std::string> first_connection;  // sent after reading two lines; "" closes
        bool served;
        std::size_t connections;
    };
    const row rows[] = {
        {"closed on the offer", {""}, true, 2},
        {"accepted, then closed", {"accept:", ""}, false, 1},
        {"refused the offer, then served", {"error:", "out:ok", "done:"}, true, 1},
    };
    for (const row& r : rows) {
        test_support::listener l;
        std::vector<std::vector<std::string>> received;  // the lines of each connection
        auto server = std::async(std::launch::async, [&] {
            for (std::size_t n = 0; n < r.connections; ++n) {
                dolm::sockstream s;
                s.socket().accept(l.socket);
                std::vector<std::string> lines;
                std::string line;
                // The offer and the command arrive before any answer has been sent.
                for (int i = n == 0 ? 2 : 1; i > 0 && std::getline(s, line); --i)
                    lines.push_back(line);
                received.push_back(lines);
                const std::vector<std::string> script =
                    n == 0 ? r.first_connection : std::vector<std::string>{"out:ok", "done:"};
                for (const std::string& answer : script) {
                    if (answer.empty()) break;
                    s << answer << '\n' << std::flush;
                    if (answer == "out:ok") std::getline(s, line);  // its "ok"
                }
            }
        });
        std::istringstream in;
        std::ostringstream out;
        dolm::local_client local(in, out);
        std::unique_ptr<dolm::sockstream> connection = std::make_unique<dolm::sockstream>();
        connection->socket().connect("127.0.0.1", l.port);
        dolm::remote_options options;
        options.reconnect = [&]() -> dolm::sockstream& {
            connection = std::make_unique<dolm::sockstream>();
            connection->socket().connect("127.0.0.1", l.port);
            return *connection;
        };
        dolm::remote_server remote(local, *connection, options);
        bool served = true;
        try {
            remote.info();
        } catch (const dolm::stream_error&) {
            served = false;
        }
        connection.reset();
        server.get();
        EXPECT_EQ(served, r.served) << r.why;
        EXPECT_EQ(out.str(), served ? "ok" : "") << r.why;
        ASSERT_EQ(received.size(), r.connections) << r.why;
        EXPECT_TRUE(received[0].at(0).starts_with("offer:stream=")) << r.why;
        EXPECT_EQ(received[0].at(1), "info:") << r.why;
        if (r.connections == 2) EXPECT_EQ(received[1], std::vector<std::string>{"info:"});
    }
}

// Bytes that do not match their content name are never kept: a peer that names another's image
// and sends its own bytes is refused, and the true bytes are fetched from the next client.
TEST(Conversation, ContentNamesCannotBePoisoned) {
    const std::string truth = unique_bytes("BM the true image " + std::string(40000, 't'));
    dolm::sha256 digest;
    digest.update(truth.data(), truth.size());
    const std::string name = "sha256:" + digest.finish_hex() + ":" + std::to_string(truth.size()) +
                             ":20260101000000.000000000";
    dolm::document_layout layout;
    layout.bitmaps = {{"logo.bmp", 0, 0, 0, 0}};
    serving_side side;
    {
        raw_peer peer(side.port());
        peer.send("offer", "stream=32760 window=8 content-names");
        peer.send("print", dolm::save_record(dolm::print_parms{"", 66, 1, layout}));
        EXPECT_EQ(peer.next().first, "accept");
        EXPECT_EQ(peer.next().first, "in");
        peer.send("ok", "pagina\f");
        EXPECT_EQ(peer.next_past("in").first, "bitmap-id");
        peer.send("ok", dolm::save_record(dolm::bitmap_parms{"logo.bmp", name}));
        EXPECT_EQ(peer.next().first, "bitmap-open");
        peer.send("ok");
        // As many bytes as named, but others.
        std::string poison = truth;
        poison[100] = 'X';
        peer.send("ok", poison.substr(0, 32760));
        peer.send("end", poison.substr(32760));
        EXPECT_EQ(peer.next_past("bitmap").first, "<end>");
    }
    EXPECT_EQ(side.errors(1), std::vector<std::string>{"immagine diversa dal suo hash"});
    EXPECT_EQ(index_lines_for_content(truth), 0u);
    test_support::temp_dir client_files;
    const std::string logo = client_files.file("logo.bmp");
    test_support::write_file(logo, truth);
    layout.bitmaps = {{logo, 0, 0, 0, 0}};
    {
        client_side c(side.port(), "pagina\f");
        c.remote.print("", 66, 1, layout);
    }
    EXPECT_EQ(index_lines_for_content(truth), 1u);
    EXPECT_EQ(side.seen.bitmap_bytes, std::vector<std::string>(3, truth));
}

TEST(Conversation, BuiltClientRunsInfoAndRawRemotely) {
    serving_side side;
    const std::string endpoint = "127.0.0.1:" + side.port();
    auto info = test_support::run_process({test_support::dolm_binary(), "-info", "-h", endpoint});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(info.out, report);

    test_support::temp_dir d;
    std::string document = "prima\r\nseconda\x1a\n"s + std::string(300, 'z') + "\0fine"s;
    test_support::write_file(d.file("doc.prn"), document);
    auto raw = test_support::run_process(
        {test_support::dolm_binary(), "-raw", "-h", endpoint, "-f", d.file("doc.prn")});
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out, "");
    EXPECT_EQ(side.document(), document);
    // A graphic print with a background on every page, twice: one transfer.
    test_support::write_file(d.file("bg.bmp"), "BM background");
    test_support::process_options in_folder;
    in_folder.working_dir = d.path().string();
    for (int run = 0; run < 2; ++run) {
        auto print = test_support::run_process(
            {test_support::dolm_binary(), "-h", endpoint, "-f", d.file("doc.prn"), "-bg", "bg.bmp"},
            in_folder);
        EXPECT_EQ(print.exit_code, 0) << print.err;
    }
    EXPECT_EQ(index_lines_for_content("BM background"), 1u);
    auto failed = test_support::run_process(
        {test_support::dolm_binary(), "-raw", "fail", "-h", endpoint}, with_input("x"));
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "stampante guasta\n");
    EXPECT_EQ(sorted(side.errors(5)),
              (std::vector<std::string>{"", "", "", "", "stampante guasta"}));
    EXPECT_EQ(side.document(), "x");
}

}  // namespace

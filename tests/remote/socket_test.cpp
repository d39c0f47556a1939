// Endpoints, socket_handle and sockstream over real loopback connections.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dolm/platform/errors.h"
#include "dolm/platform/socket_handle.h"
#include "dolm/remote/sockstream.h"
#include "tests/support/loopback.h"

namespace {

using dolm::socket_error;
using namespace std::chrono_literals;

TEST(ResolvePort, LeadingDigitsAndServiceNames) {
    struct row {
        const char* text;
        unsigned port;  // host byte order
    };
    const row rows[] = {
        {"60000", 60000}, {"60000abc", 60000}, {"  +80", 80}, {"0021", 21},
        {"1", 1},         {"65535", 65535},    {"http", 80},  {"ipp", 631},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ntohs(dolm::resolve_port(r.text)), r.port) << r.text;
    }
}

TEST(ResolvePort, NumbersOutsideThePortRangeAreRefusedNotCut) {
    // 65616 is 65536 + 80 and 4294967376 is 2^32 + 80: cut to 16 bits they would both be 80.
    for (const char* text : {"0", "65536", "65616", "99999", "-1", "4294967376", " -80x"}) {
        try {
            dolm::resolve_port(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const socket_error& e) {
            ADD_FAILURE() << "'" << text << "' was looked up as a service: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "porta non valida: " + std::string(text) +
                          " (un numero da 1 a 65535 o il nome di un servizio)");
        }
    }
}

TEST(ResolvePort, UnknownNamesFailAsServiceLookups) {
    for (const char* text : {"", "no-such-service-name", "abc60000", "+"}) {
        try {
            dolm::resolve_port(text);
            ADD_FAILURE() << "no error for '" << text << "'";
        } catch (const socket_error& e) {
            EXPECT_STREQ(e.what(), "getservbyname failed") << text;
        }
    }
}

TEST(ResolveHost, DottedAndNamesAndFailures) {
    EXPECT_EQ(dolm::resolve_host("127.0.0.1"), htonl(0x7f000001));
    EXPECT_EQ(dolm::resolve_host("10.1.2.3"), htonl(0x0a010203));
    EXPECT_EQ(dolm::resolve_host("localhost"), htonl(0x7f000001));
    try {
        dolm::resolve_host("no-such-host.invalid");
        ADD_FAILURE() << "no error";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "gethostbyname failed");
        EXPECT_STRNE(e.message(), "");
    }
}

TEST(SocketHandle, FailuresNameTheirCall) {
    dolm::socket_handle h;
    errno = EBADF;
    try {
        h.adopt(dolm::invalid_socket, "accept");
        ADD_FAILURE() << "no error";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "accept failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EBADF));
    }
    EXPECT_FALSE(h.is_open());
    h.close();  // closing an empty owner does nothing

    // A port nobody listens on: take a free one, then give it back before connecting.
    std::string port;
    {
        test_support::listener l;
        port = l.port;
    }
    dolm::socket_handle c;
    try {
        c.connect("127.0.0.1", port);
        ADD_FAILURE() << "no error";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "connect failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ECONNREFUSED));
    }

    test_support::listener busy;
    dolm::socket_handle second;
    try {
        second.listen("127.0.0.1", busy.port);
        ADD_FAILURE() << "no error";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "bind failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EADDRINUSE));
    }
}

TEST(SockStream, WrittenBytesLeaveBeforeEveryReadAndWhenFull) {
    test_support::stream_pair pair;
    const std::size_t area = dolm::sockstreambuf::area_size;
    const auto receive = [&](std::size_t size) {
        std::string got(size, '\0');
        for (std::size_t n = 0; n < size;) {
            if (!pair.server->socket().wait_readable(5s)) return std::string("(nothing)");
            n += pair.server->socket().receive(got.data() + n, size - n);
        }
        return got;
    };
    // Bytes written one by one without a flush: the first area leaves when it is full.
    for (std::size_t i = 0; i < area + 44; ++i) pair.client->put('x');
    EXPECT_EQ(receive(area), std::string(area, 'x'));
    EXPECT_FALSE(pair.server->socket().wait_readable(50ms)) << "more than one area left early";

    // The server answers once it has the rest; the client's read sends the rest first.
    auto answer = std::async(std::launch::async, [&] {
        std::string rest(44, '\0');
        pair.server->read(rest.data(), 44);
        *pair.server << "answer\n" << std::flush;
        return rest;
    });
    std::string line;
    ASSERT_TRUE(std::getline(*pair.client, line));
    EXPECT_EQ(line, "answer");
    EXPECT_EQ(answer.get(), std::string(44, 'x'));

    // A block larger than the area leaves whole, after what was pending, without a flush.
    *pair.client << "ab" << std::string(2 * area, 'y');
    EXPECT_EQ(receive(2 * area + 2), "ab" + std::string(2 * area, 'y'));
}

TEST(SockStream, DestructionSendsPendingBytes) {
    test_support::stream_pair pair;
    *pair.client << "tail";
    // Destroy the client; the server's next receives see "tail", then the reset of zero linger.
    pair.client.reset();
    std::string got(4, '\0');
    ASSERT_TRUE(pair.server->read(got.data(), 4));
    EXPECT_EQ(got, "tail");
}

TEST(SockStream, OrderlyPeerCloseReadsAsEndOfFile) {
    test_support::stream_pair pair;
    *pair.client << "last line\n" << std::flush;
    ASSERT_EQ(::shutdown(pair.client->socket().native(), SHUT_WR), 0);
    std::string line;
    ASSERT_TRUE(std::getline(*pair.server, line));
    EXPECT_EQ(line, "last line");
    EXPECT_FALSE(std::getline(*pair.server, line));
    EXPECT_TRUE(pair.server->eof());
    EXPECT_FALSE(pair.server->bad());
}

TEST(SockStream, CloseResetsTheConnectionAndReadersSeeErrorsTheirWay) {
    test_support::stream_pair pair;
    pair.client->socket().close();  // zero linger: the peer gets a reset, not an orderly close
    // The buffer itself raises the socket error...
    try {
        pair.server->rdbuf()->sgetc();
        ADD_FAILURE() << "no error";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "recv failed");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ECONNRESET));
    }
    // ...while the stream layer turns it into a bad stream (a reset is reported once only, so
    // this needs a connection of its own).
    test_support::stream_pair other;
    other.client.reset();
    std::string line;
    EXPECT_FALSE(std::getline(*other.server, line));
    EXPECT_TRUE(other.server->bad());
}

}  // namespace

// The document source client against a real loopback source.
#include "lorvin/net/ZtClientSocket.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/lorvin/DocumentSource.h"

namespace {

using namespace std::chrono_literals;

// Waits up to 10 s until thread `tid` of this process waits in poll (the system call poll or
// ppoll, as the C library makes it).
bool WaitUntilPolling(pid_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (;;) {
        std::ifstream in(path);
        long current = -1;
        if (in >> current && (current == SYS_poll || current == SYS_ppoll)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

// Runs `wait` on this thread while another cancels it once it is waiting in poll; returns how
// long the wait took.
template <typename F>
std::chrono::steady_clock::duration CancelWhileWaiting(ZtClientSocket& socket, F&& wait) {
    const pid_t waiter = gettid();
    bool polled = false;
    std::thread canceller([&] {
        polled = WaitUntilPolling(waiter);
        socket.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    wait();
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_TRUE(polled) << "the socket never waited";
    return took;
}

std::vector<std::string> ReceiveAll(const std::vector<std::string>& chunks) {
    DocumentSource source({chunks});
    ZtClientSocket socket;
    EXPECT_TRUE(socket.connect("127.0.0.1", source.port()));
    std::vector<std::string> lines;
    for (std::string line; socket.recvline(line);) lines.push_back(line);
    return lines;
}

TEST(ZtClientSocket, ReadsLines) {
    const std::string longLine(300000, 'x');  // far beyond one receive block
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-t Titolo\n", "uno\n", "due\n"}, {"-t Titolo", "uno", "due"}},
        {{"a\r\nb\rc\r\n"}, {"a", "bc"}},  // CR dropped wherever it is
        {{"ultima"}, {"ultima"}},          // a last line without LF
        {{"\n\n"}, {"", ""}},              // empty lines are lines
        {{""}, {}},                        // closed at once
        {{"sp", "lit\n"}, {"split"}},      // a line in two segments
        {{longLine + "\n"}, {longLine}},
        {{std::string("\x1b"
                      "E\x0c\x00z\n",
                      6)},
         {std::string("\x1b"
                      "E\x0c\x00z",
                      5)}},  // bytes as sent
    };
    for (const Case& c : cases) EXPECT_EQ(ReceiveAll(c.chunks), c.lines) << c.chunks.size();
}

TEST(ZtClientSocket, ReceivesLinesInBlocks) {
    // Lines a source sends together come back together: a megabyte of short lines takes a few
    // receives, not one a byte.
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += "riga " + std::to_string(i) + "\n";
    DocumentSource source({{bytes}});
    ZtClientSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", source.port()));
    std::vector<std::string> lines;
    std::size_t total = 0, batches = 0;
    while (socket.recvlines(lines)) {
        ++batches;
        total += lines.size();
        ASSERT_EQ(lines.back(), "riga " + std::to_string(total - 1));
    }
    EXPECT_EQ(total, 100000u);
    EXPECT_LT(batches, 1000u);
}

TEST(ZtClientSocket, ConnectFailures) {
    ZtClientSocket socket;
    EXPECT_FALSE(socket.connect("127.0.0.1", DocumentSource::ClosedPort()));
    EXPECT_FALSE(socket.connect("127.0.0.1", 70000));
    EXPECT_FALSE(socket.connect("host name with blanks", 80));
    EXPECT_FALSE(socket.IsOpen());
}

TEST(ZtClientSocket, ASourceThatNeverAcceptsTimesOutOrIsCancelled) {
    // A listener whose queue is full leaves further connection requests unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    pollfd first{fillers[0], POLLOUT, 0};  // the queue holds it: the next ones wait
    ASSERT_EQ(::poll(&first, 1, 10000), 1);

    const int port = ntohs(address.sin_port);
    ZtClientSocket socket;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.connect("127.0.0.1", port, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    ZtClientSocket cancelled;
    bool connected = true;
    const auto took = CancelWhileWaiting(
        cancelled, [&] { connected = cancelled.connect("127.0.0.1", port, 60000); });
    EXPECT_FALSE(connected);
    EXPECT_LT(took, 10s);
    for (int f : fillers) ::close(f);
    ::close(listener);
}

TEST(ZtClientSocket, ReceiveErrorsRaiseTheFixedText) {
    const char* const text = "ZtClientSocket::recvline : stringa non terminata";
    ZtClientSocket unconnected;
    std::string line;
    try {
        unconnected.recvline(line);
        FAIL() << "no error without a connection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text);
    }

    // Half a line and then nothing: the deadline passes. A line past its bound: refused at once.
    DocumentSource silent({{"mezza"}, 0, false, true});
    DocumentSource endless({{std::string(100000, 'x')}, 0, false, true});
    for (DocumentSource* source : {&silent, &endless}) {
        ZtClientSocket socket;
        ASSERT_TRUE(socket.connect("127.0.0.1", source->port()));
        try {
            socket.recvline(line, 4096, std::chrono::steady_clock::now() + 300ms);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(ZtClientSocket, CancelReleasesABlockedReceive) {
    DocumentSource silent({{}, 0, false, true});
    ZtClientSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", silent.port()));
    std::string line;
    bool got = true;
    CancelWhileWaiting(socket, [&] { got = socket.recvline(line); });
    EXPECT_FALSE(got);
    EXPECT_FALSE(socket.recvline(line));  // and stays so
}

}  // namespace

// The document source client against a real loopback source.
#include "lorvin/ZtClientSocket.h"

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

// Waits up to 10 s until thread `tid` of this process waits in the system call `number`.
bool WaitUntilBlockedIn(pid_t tid, long number) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (;;) {
        std::ifstream in(path);
        long current = -1;
        if (in >> current && current == number) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
    const std::string longLine(300000, 'x');  // far beyond the first 1024-byte buffer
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

TEST(ZtClientSocket, ConnectFailures) {
    ZtClientSocket socket;
    EXPECT_FALSE(socket.connect("127.0.0.1", DocumentSource::ClosedPort()));
    EXPECT_FALSE(socket.connect("127.0.0.1", 70000));
    EXPECT_FALSE(socket.connect("host name with blanks", 80));
    EXPECT_FALSE(socket.IsOpen());
}

TEST(ZtClientSocket, ASourceThatNeverAcceptsTimesOut) {
    // A listener whose queue is full drops further connection requests unanswered.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const int saved = ZtClientSocket::ConnectTimeoutMs;
    ZtClientSocket::ConnectTimeoutMs = 300;
    ZtClientSocket socket;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.connect("127.0.0.1", ntohs(address.sin_port)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ZtClientSocket::ConnectTimeoutMs = saved;
    for (int f : fillers) ::close(f);
    ::close(listener);
}

TEST(ZtClientSocket, ReceiveErrorsRaiseTheFixedText) {
    ZtClientSocket unconnected;
    std::string line;
    try {
        unconnected.recvline(line);
        FAIL() << "no error without a connection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ZtClientSocket::recvline : stringa non terminata");
    }

    // A source that sends half a line and then nothing: the receive time-out is an error.
    DocumentSource silent({{"mezza"}, 0, false, true});
    ZtClientSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", silent.port()));
    socket.SetReceiveTimeout(200);
    EXPECT_THROW(socket.recvline(line), std::runtime_error);
}

TEST(ZtClientSocket, ShutdownReleasesABlockedReceive) {
    DocumentSource silent({{}, 0, false, true});
    ZtClientSocket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", silent.port()));
    // The shutdown comes while the receive waits (recv is the recvfrom system call).
    const pid_t receiver = gettid();
    bool blocked = false;
    std::thread stopper([&] {
        blocked = WaitUntilBlockedIn(receiver, SYS_recvfrom);
        socket.Shutdown();
    });
    std::string line;
    EXPECT_FALSE(socket.recvline(line));
    stopper.join();
    EXPECT_TRUE(blocked) << "the receive never waited";
}

}  // namespace

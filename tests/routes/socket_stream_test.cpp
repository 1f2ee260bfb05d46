// The stream the server writes its answers to, on one end of a socket pair
// that keeps every send a record of its own: what the client receives
// first shows how the answer left.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/socket_stream.h"
#include "platform/connection_socket.h"

using namespace std::chrono_literals;

namespace {

class SocketStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
        client_ = ends[1];
        timeval timeout{5, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        server_.emplace(ends[0], stop_);
        stream_.emplace(*server_, 1s, 1s);
    }
    void TearDown() override { ::close(client_); }

    // The next send of the server, whole.
    std::string next_send() {
        char buffer[128 * 1024];
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    void write(const std::string& data) {
        ASSERT_EQ(stream_->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    orvane::platform::StopSignal stop_;
    std::optional<orvane::platform::ConnectionSocket> server_;
    std::optional<orvane::app::SocketStream> stream_;
    int client_ = -1;
};

const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

TEST_F(SocketStreamTest, AHeadLeavesWithTheBodyThatFollows) {
    write(head);
    write("hello");
    EXPECT_EQ(next_send(), head + "hello");
    // Chunks of a stream go out as they are written.
    write("5\r\nchunk\r\n");
    EXPECT_EQ(next_send(), "5\r\nchunk\r\n");
}

TEST_F(SocketStreamTest, AHeadIsNotHeldBackFromTheClient) {
    // No body: the answer ends, and the connection loop flushes.
    write(head);
    ASSERT_TRUE(stream_->flush());
    EXPECT_EQ(next_send(), head);
    // "100 Continue" before the server waits for the body.
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    write(go_on);
    ASSERT_EQ(::send(client_, "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(stream_->read(&byte, 1), 1);
    EXPECT_EQ(next_send(), go_on);
    // A large body follows the head in sends of its own.
    write(head);
    write(std::string(100 * 1024, 'b'));
    EXPECT_EQ(next_send(), head);
}

TEST_F(SocketStreamTest, StopEndsReadsButLetsAnAnswerFinish) {
    stop_.raise();
    char byte = 0;
    EXPECT_EQ(stream_->read(&byte, 1), -1);
    EXPECT_EQ(server_->wait_readable(10s), orvane::platform::WaitResult::stopped);
    write(head);
    write("hello");
    EXPECT_EQ(next_send(), head + "hello");
}

}  // namespace

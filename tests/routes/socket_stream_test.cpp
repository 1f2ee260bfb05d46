// The stream the server writes its answers to, on one end of a socket pair
// that keeps every send a record of its own: what the client receives
// first shows how the answer left.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/socket_stream.h"
#include "platform/connection_socket.h"
#include "support/loopback_socket.h"

using namespace std::chrono_literals;

namespace {

class SocketStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        portable::socket_handle server_end;
        ASSERT_TRUE(portable::connected_pair(server_end, client_));
        server_.emplace(server_end, stop_);
        stream_.emplace(*server_, 1s, 1s);
    }
    void TearDown() override {
        if (client_ != portable::no_socket) portable::close_socket(client_);
    }

    // The next send of the server, whole.
    std::string next_send() {
        char buffer[128 * 1024];
        const long n = portable::receive_within(client_, buffer, sizeof buffer, 5s);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    void write(const std::string& data) {
        ASSERT_EQ(stream_->write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }

    orvane::platform::StopSignal stop_;
    std::optional<orvane::platform::ConnectionSocket> server_;
    std::optional<orvane::app::SocketStream> stream_;
    portable::socket_handle client_ = portable::no_socket;
};

const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";

// Where each send of the server must be seen apart, Windows' loopback TCP
// pair cannot show it: two sends may arrive as one receive.
#define SKIP_WITHOUT_SEPARATE_SENDS()                                                        \
    if (!portable::pair_keeps_sends_apart)                                                   \
    GTEST_SKIP() << "Windows has no socket pair that keeps sends apart; TCP may join them"

TEST_F(SocketStreamTest, AHeadLeavesWithTheBodyThatFollows) {
    SKIP_WITHOUT_SEPARATE_SENDS();
    write(head);
    write("hello");
    EXPECT_EQ(next_send(), head + "hello");
    // Chunks of a stream go out as they are written.
    write("5\r\nchunk\r\n");
    EXPECT_EQ(next_send(), "5\r\nchunk\r\n");
}

TEST_F(SocketStreamTest, AHeadIsNotHeldBackFromTheClient) {
    SKIP_WITHOUT_SEPARATE_SENDS();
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

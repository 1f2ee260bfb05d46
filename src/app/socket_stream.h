#pragma once
// cpp-httplib's view of one connection: reads and writes with time-outs that
// also end at the server's stop, and an answer's head sent together with
// what follows it.

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/connection_socket.h"

namespace orvane::app {

class SocketStream final : public httplib::Stream {
public:
    SocketStream(const platform::ConnectionSocket& socket, std::chrono::milliseconds read_timeout,
                 std::chrono::milliseconds write_timeout)
        : socket_(socket), read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Sends a held answer head; false when the client cannot take it.
    bool flush() const;
    // Waits up to `timeout` for the first byte of the next request, which
    // may already have been read with the last one.
    [[nodiscard]] bool next_request_arrives(std::chrono::milliseconds timeout) const;

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_.native(); }

private:
    bool send_all(std::string_view data) const;
    [[nodiscard]] std::size_t buffered() const { return read_end_ - read_at_; }

    const platform::ConnectionSocket& socket_;
    const std::chrono::milliseconds read_timeout_;
    const std::chrono::milliseconds write_timeout_;
    // The library writes an answer's head and its body in two calls; sent
    // as they come, the body would leave in a second small segment. The
    // head waits here for the next write (a body, a chunk) or for the
    // next read or wait, whichever comes first. Mutable because the
    // library's const waits must send it too.
    mutable std::string held_;
    // The library reads a request's head one byte at a time: each read of
    // the socket takes what has arrived, up to this much.
    std::array<char, 4096> read_buffer_{};
    std::size_t read_at_ = 0;
    std::size_t read_end_ = 0;
};

}  // namespace orvane::app

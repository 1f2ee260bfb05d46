#pragma once
// How the server holds its connections: a thread for each, every request
// bounded in size and in time, an idle keep-alive connection asleep until
// data, its time-out or stop(), and a connection that can end after any
// answer.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "app/connection_limits.h"
#include "platform/connection_socket.h"

namespace orvane::app {

class BoundedRequest;

// An answer decided from a request's head alone, before its body is read.
struct Refusal {
    int status;
    const char* text;
};

// The connection whose request the calling thread is serving, as the
// server's checks and handlers see it.
class ServedConnection {
public:
    explicit ServedConnection(int port) : port_(port) {}

    // The port requests on it must be addressed to.
    [[nodiscard]] int port() const { return port_; }
    // The head is read and its length checked: the body may take `length`
    // bytes, and not one more.
    void allow_body(std::size_t length);
    // Head and body read to their end: only then is the next byte on the
    // connection the start of the next request.
    [[nodiscard]] bool request_read_to_end() const;
    // Answer, then end the connection.
    void close_after_answer() { close_ = true; }
    [[nodiscard]] bool closing() const { return close_; }
    void refuse(Refusal refusal) { refusal_ = refusal; }
    [[nodiscard]] std::optional<Refusal> refusal() const { return refusal_; }
    // Kept until the current request's handler returns (or, for a request
    // that never reaches one, until it is answered), and until it is answered.
    void hold(std::shared_ptr<void> until_handled, std::shared_ptr<void> until_answered) {
        held_until_handled_ = std::move(until_handled);
        held_ = std::move(until_answered);
    }
    void handler_returned() { held_until_handled_.reset(); }

private:
    friend class ConnectionServer;
    int port_;
    BoundedRequest* request_ = nullptr;
    bool close_ = false;
    std::optional<Refusal> refusal_;
    std::shared_ptr<void> held_until_handled_;
    std::shared_ptr<void> held_;
};

// Null outside a connection's thread.
[[nodiscard]] ServedConnection* current_connection();

// cpp-httplib's server with its connection loop replaced by ours. The one
// place that reaches past the library's public surface, because it offers no
// hook for a whole request's size and time, nor for ending a connection
// after an answer: it overrides the library's per-socket entry
// (process_and_close_socket) and calls its request parser
// (process_request). Checked against cpp-httplib 0.11.4, the pinned header.
class ConnectionServer final : public httplib::Server {
public:
    explicit ConnectionServer(const ConnectionLimits& limits);

    void set_own_port(int port) { own_port_ = port; }
    // Runs on each request as soon as its head is read, before the library
    // looks at it further; may change its headers.
    void set_head_check(std::function<void(httplib::Request&)> check) { head_check_ = std::move(check); }
    // Ends the listening loop and wakes every connection that waits.
    void stop_serving();
    // Serves the requests on `stream` as a connection to `port` would be
    // served, without waiting between them.
    void serve(httplib::Stream& stream, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve_one(httplib::Stream& stream, ServedConnection& connection, bool last);

    const ConnectionLimits limits_;
    int own_port_ = -1;
    std::function<void(httplib::Request&)> head_check_;
    platform::StopSignal stop_;
};

}  // namespace orvane::app

#pragma once
// The local HTTP server: route table, method checks, one thread per connection,
// and the checks that let only the program's own page drive it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "app/routes.h"

namespace httplib {
class Server;
class Stream;
}

namespace orvane::app {

// What one client may take of the server. None of these cuts a long answer:
// a progress stream, a download or a folder dialog lasts as long as it needs.
struct ConnectionLimits {
    // Far more than the page's forms ever need (a few KiB).
    std::size_t max_body_bytes = 256 * 1024;
    // Request line and headers together; a browser sends one or two KiB.
    std::size_t max_head_bytes = 64 * 1024;
    // A per-read time-out alone lets a client trickle one byte at a time for
    // ever, so a whole request, from its first byte to the end of its body,
    // must arrive within this time.
    std::chrono::seconds request_arrival{20};
    std::chrono::seconds read_timeout{5};   // silence in the middle of a request
    std::chrono::seconds write_timeout{5};  // a client that stops reading an answer
    std::chrono::seconds keep_alive{5};     // an idle connection between requests
    std::size_t keep_alive_requests = 100;
    // Every open progress stream holds a connection for the whole download,
    // so the bound is generous; it stays well below the usual limit of 1024
    // open files, which the downloads' own pipes and files need room within.
    // Past it, new connections wait in the listen queue.
    std::size_t max_connections = 768;
};

class OrvaneServer {
public:
    OrvaneServer();
    // The same server around another route table or with other limits
    // (fuzzing, tests).
    explicit OrvaneServer(std::span<const Route> routes, const ConnectionLimits& limits = {});
    ~OrvaneServer();
    OrvaneServer(const OrvaneServer&) = delete;
    OrvaneServer& operator=(const OrvaneServer&) = delete;

    // Binds 127.0.0.1 on `port` (0 picks a free one). False when it is taken.
    // Only requests addressed to 127.0.0.1:<port> or localhost:<port> are served.
    [[nodiscard]] bool bind(int port);
    [[nodiscard]] int port() const { return port_; }
    // Serves until stop(); returns at once if bind() did not succeed.
    void listen();
    void stop();
    [[nodiscard]] bool is_running() const;

    // Serves every request that arrives on `connection`, as one connection to
    // the server bound on `port` would be served, without waiting between
    // requests. For fuzzing the request path without sockets.
    void serve_stream(httplib::Stream& connection, int port);

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
};

}  // namespace orvane::app

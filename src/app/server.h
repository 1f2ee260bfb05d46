#pragma once
// The local HTTP server: route table, method checks, one thread per connection,
// and the checks that let only the program's own page drive it.

#include <memory>
#include <string>
#include <vector>

#include "app/connection_limits.h"
#include "app/routes.h"

namespace httplib {
class Stream;
}

namespace orvane::app {

class ConnectionServer;

class OrvaneServer {
public:
    // The program's server is made with route_table(); fuzzing and tests
    // use other tables or other limits.
    explicit OrvaneServer(std::vector<Route> routes, const ConnectionLimits& limits = {});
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
    std::vector<Route> routes_;
    std::unique_ptr<ConnectionServer> server_;
    int port_ = -1;
};

}  // namespace orvane::app

#pragma once
// The local HTTP server: route table, method checks, one thread per connection.

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace orvane::app {

class OrvaneServer {
public:
    OrvaneServer();
    ~OrvaneServer();
    OrvaneServer(const OrvaneServer&) = delete;
    OrvaneServer& operator=(const OrvaneServer&) = delete;

    // Binds 127.0.0.1 on `port` (0 picks a free one). False when it is taken.
    [[nodiscard]] bool bind(int port);
    [[nodiscard]] int port() const { return port_; }
    // Serves until stop(); returns at once if bind() did not succeed.
    void listen();
    void stop();
    [[nodiscard]] bool is_running() const;

private:
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
};

}  // namespace orvane::app

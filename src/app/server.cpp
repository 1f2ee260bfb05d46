#include "app/server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/listen_socket.h"

namespace orvane::app {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;
using Clock = std::chrono::steady_clock;

// Set on the listening thread when no thread could be started for a new
// connection: the connection is then closed at once.
thread_local bool no_thread_for_connection = false;

// A thread of its own for every connection, so a running download, an open
// progress stream or a folder dialog never holds up another request. At most
// `limit` at once: past that, new connections wait in the listen queue.
// Threads are detached and end with their connection.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    explicit ThreadPerConnection(std::size_t limit) : limit_(limit) {}

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        slot_free_.wait(lock, [&] { return active_ < limit_; });
        ++active_;
        lock.unlock();
        try {
            std::thread([this, task] {
                task();
                // The last touch of `this`: shutdown() cannot return before the
                // lock is released here.
                const std::lock_guard done(mutex_);
                --active_;
                slot_free_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            {
                const std::lock_guard undo(mutex_);
                --active_;
            }
            no_thread_for_connection = true;
            task();
            no_thread_for_connection = false;
        }
    }

    void shutdown() override {
        std::unique_lock lock(mutex_);
        slot_free_.wait(lock, [&] { return active_ == 0; });
    }

private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable slot_free_;
    std::size_t active_ = 0;
};

// The reads of one request: its head may take `max_head_bytes`, its body no
// more than the length the head declared, and all of it must arrive within
// `request_arrival`. A read past any of these fails, which ends the request
// and its connection.
class BoundedRequest final : public httplib::Stream {
public:
    BoundedRequest(httplib::Stream& connection, const ConnectionLimits& limits)
        : connection_(connection),
          deadline_(Clock::now() + limits.request_arrival),
          allowed_(limits.max_head_bytes) {}

    // Called once the head is read and its length checked: the body may
    // have `length` bytes more.
    void allow_body(std::size_t length) {
        allowed_ = consumed_ + length;
        body_allowed_ = true;
    }
    [[nodiscard]] bool cut_short() const { return cut_short_; }
    // Head and body read to their end, and not a byte further: only then is
    // the next byte on the connection the start of the next request. A body
    // that httplib stops reading half-way (a multipart body it cannot
    // parse, a part too many) leaves the rest of it on the connection.
    [[nodiscard]] bool read_to_end() const { return body_allowed_ && consumed_ == allowed_; }

    ssize_t read(char* ptr, std::size_t size) override {
        if (consumed_ >= allowed_ || Clock::now() >= deadline_) {
            cut_short_ = true;
            return -1;
        }
        const ssize_t n = connection_.read(ptr, std::min(size, allowed_ - consumed_));
        if (n > 0) consumed_ += static_cast<std::size_t>(n);
        return n;
    }
    bool is_readable() const override { return connection_.is_readable(); }
    bool is_writable() const override { return connection_.is_writable(); }
    ssize_t write(const char* ptr, std::size_t size) override { return connection_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        connection_.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        connection_.get_local_ip_and_port(ip, port);
    }
    socket_t socket() const override { return connection_.socket(); }

private:
    httplib::Stream& connection_;
    const Clock::time_point deadline_;
    std::size_t allowed_;
    std::size_t consumed_ = 0;
    bool body_allowed_ = false;
    bool cut_short_ = false;
};

// What the checks of one connection's thread need to know about it.
struct Connection {
    int port;                           // the port requests must be addressed to
    BoundedRequest* request = nullptr;  // the request being read
    bool close = false;                 // answer, then end the connection
};

thread_local Connection* current_connection = nullptr;

class ConnectionScope {
public:
    explicit ConnectionScope(Connection& connection) { current_connection = &connection; }
    ~ConnectionScope() { current_connection = nullptr; }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;
};

// httplib's server with its connection loop replaced by one that bounds
// every request (BoundedRequest) and can end a connection after any answer.
class Listener final : public httplib::Server {
public:
    explicit Listener(const ConnectionLimits& limits) : limits_(limits) {}
    void set_own_port(int port) { own_port_ = port; }

    void serve(httplib::Stream& stream, int port) {
        Connection connection{port};
        const ConnectionScope scope(connection);
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            if (!serve_one(stream, connection, left == 1)) break;
        }
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        if (!no_thread_for_connection) {
            Connection connection{own_port_};
            const ConnectionScope scope(connection);
            for (std::size_t left = keep_alive_max_count_; left > 0 && request_arrives(sock); --left) {
                httplib::detail::SocketStream stream(sock, read_timeout_sec_, read_timeout_usec_,
                                                     write_timeout_sec_, write_timeout_usec_);
                if (!serve_one(stream, connection, left == 1)) break;
            }
        }
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        return true;
    }

    // Waits for the first byte of the next request, for as long as an idle
    // connection may stay open, and no longer than the server runs.
    bool request_arrives(socket_t sock) const {
        const auto give_up = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET) {
            const auto ready = httplib::detail::select_read(sock, 0, 100000);
            if (ready != 0) return ready > 0;
            if (Clock::now() >= give_up) return false;
        }
        return false;
    }

    // One request; false when the connection must end after it.
    bool serve_one(httplib::Stream& stream, Connection& connection, bool last) {
        BoundedRequest request(stream, limits_);
        connection.request = &request;
        bool connection_closed = false;
        const bool answered = process_request(request, last, connection_closed, nullptr);
        connection.request = nullptr;
        return answered && !connection_closed && !connection.close && !request.cut_short() &&
               request.read_to_end();
    }

    const ConnectionLimits limits_;
    int own_port_ = -1;
};

void answer(Response& response, int status, const char* text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

// For a request whose further bytes cannot be trusted to end where it says:
// on a connection kept alive they would be read as the next request.
void answer_and_close(const Request& request, Response& response, int status, const char* text) {
    answer(response, status, text);
    // httplib hands its handlers its own, non-const request; a Connection
    // header of "close" makes the answer say that the connection ends.
    auto& own = const_cast<Request&>(request);
    own.headers.erase("Connection");
    own.set_header("Connection", "close");
    own.ranges.clear();
    if (current_connection != nullptr) current_connection->close = true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<std::string> single_header(const Request& request, const char* name) {
    if (request.get_header_value_count(name) != 1) return std::nullopt;
    return request.get_header_value(name);
}

// Orvane's own page, or no browser at all: curl and scripts on this machine
// send neither Origin nor Sec-Fetch-Site, and every browser request does
// one or both. `page` is the route of the page itself.
bool from_own_page(const Request& request, int port, bool page) {
    const std::string by_address = "127.0.0.1:" + std::to_string(port);
    const std::string by_name = "localhost:" + std::to_string(port);
    // A foreign name that resolves to 127.0.0.1 for a while (DNS rebinding)
    // still arrives under that name.
    const auto host = single_header(request, "Host");
    if (!host || !(equal_ignoring_case(*host, by_address) || equal_ignoring_case(*host, by_name))) {
        return false;
    }
    if (request.has_header("Origin")) {
        const auto origin = single_header(request, "Origin");
        if (!origin || !(equal_ignoring_case(*origin, "http://" + by_address) ||
                         equal_ignoring_case(*origin, "http://" + by_name))) {
            return false;
        }
    }
    if (request.has_header("Sec-Fetch-Site")) {
        const auto site = single_header(request, "Sec-Fetch-Site");
        if (site == "same-origin" || site == "none") return true;
        // Any site may link to the page: shown at the top level it does
        // nothing by itself. Framed by another site it could be clicked
        // through unseen.
        return page && request.get_header_value("Sec-Fetch-Mode") == "navigate" &&
               request.get_header_value("Sec-Fetch-Dest") == "document";
    }
    return true;
}

// Runs after httplib has read the whole body, so a refused request leaves
// the connection in step: its body is never taken for another request.
httplib::Server::Handler only_from_own_page(std::function<void(const Request&, Response&)> handler,
                                            bool page) {
    return [handler = std::move(handler), page](const Request& request, Response& response) {
        const int port = current_connection != nullptr ? current_connection->port : -1;
        if (!from_own_page(request, port, page)) {
            answer(response, 403, "Forbidden");
            return;
        }
        handler(request, response);
        if (page) {
            response.set_header("X-Frame-Options", "DENY");
            response.set_header("Content-Security-Policy", "frame-ancestors 'none'");
        }
    };
}

std::string allowed_methods(std::span<const Route> routes, const std::string& path) {
    std::string allowed;
    for (const Route& route : routes) {
        if (path == route.path) {
            if (!allowed.empty()) allowed += ", ";
            allowed += route.method;
        }
    }
    return allowed;
}

bool route_reads_form(std::span<const Route> routes, const std::string& method,
                      const std::string& path) {
    return std::ranges::any_of(routes, [&](const Route& route) {
        return route.reads_form && method == route.method && path == route.path;
    });
}

// Digits only: httplib would read "12abc" as 12 and "abc" as no body at all.
std::optional<std::uint64_t> declared_length(const std::string& text) {
    std::uint64_t value = 0;
    if (text.empty() || text.size() > 18) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Before the body is read: every request must say where its body ends, and
// the body must fit. A refusal here ends the connection, since the unread
// body would otherwise be parsed as the next request.
HandlerResponse check_request_framing(std::span<const Route> routes, std::size_t max_body_bytes,
                                      const Request& request, Response& response) {
    const bool takes_body = httplib::detail::expect_content(request);
    if (request.has_header("Transfer-Encoding")) {
        // A chunked body cannot be measured before it is read, and the page
        // never sends one.
        answer_and_close(request, response, 411, "Length Required");
        return HandlerResponse::Handled;
    }
    std::uint64_t length = 0;
    if (request.has_header("Content-Length")) {
        const auto text = single_header(request, "Content-Length");
        const auto declared = text ? declared_length(*text) : std::nullopt;
        if (!declared || (*declared > 0 && !takes_body)) {
            // httplib reads no body for GET and the like.
            answer_and_close(request, response, 400, "Bad Request");
            return HandlerResponse::Handled;
        }
        if (*declared > max_body_bytes) {
            answer_and_close(request, response, 413, "Payload Too Large");
            return HandlerResponse::Handled;
        }
        length = *declared;
    } else if (takes_body) {
        // A form cannot be read without knowing where its body ends.
        if (route_reads_form(routes, request.method, request.path)) {
            answer_and_close(request, response, 411, "Length Required");
            return HandlerResponse::Handled;
        }
        // Without either header an HTTP/1.1 request has no body (a bare
        // `curl -X POST`); say so, or the reader would wait for the
        // connection to close.
        const_cast<Request&>(request).set_header("Content-Length", "0");
    }
    if (current_connection != nullptr && current_connection->request != nullptr) {
        current_connection->request->allow_body(static_cast<std::size_t>(length));
    }
    return HandlerResponse::Unhandled;
}

}  // namespace

OrvaneServer::OrvaneServer() : OrvaneServer(route_table()) {}

OrvaneServer::OrvaneServer(std::span<const Route> routes, const ConnectionLimits& limits)
    : server_(std::make_unique<Listener>(limits)) {
    auto& server = *server_;
    const std::size_t max_connections = limits.max_connections;
    server.new_task_queue = [max_connections] { return new ThreadPerConnection(max_connections); };

    server.set_read_timeout(limits.read_timeout);
    server.set_write_timeout(limits.write_timeout);
    server.set_keep_alive_timeout(limits.keep_alive.count());
    server.set_keep_alive_max_count(limits.keep_alive_requests);
    server.set_payload_max_length(limits.max_body_bytes);

    for (const Route& route : routes) {
        const std::string method = route.method;
        const bool page = method == "GET" && std::string_view(route.path) == "/";
        auto handler = only_from_own_page(route.handler, page);
        if (method == "GET") server.Get(route.path, std::move(handler));
        else if (method == "POST") server.Post(route.path, std::move(handler));
    }
    // After every real route: 405 for a known path asked with another
    // method, 404 for any other path. Registered as a handler (not a
    // pre-routing check) so that a request body is read first and
    // keep-alive stays in step.
    const auto unrouted = only_from_own_page(
        [routes](const Request& request, Response& response) {
            const std::string allowed = allowed_methods(routes, request.path);
            if (allowed.empty()) {
                answer(response, 404, "Not Found");
            } else {
                answer(response, 405, "Method Not Allowed");
                response.set_header("Allow", allowed);
            }
        },
        false);
    server.Get(".*", unrouted);
    server.Post(".*", unrouted);
    server.Put(".*", unrouted);
    server.Patch(".*", unrouted);
    server.Delete(".*", unrouted);
    server.Options(".*", unrouted);

    const std::size_t max_body_bytes = limits.max_body_bytes;
    server.set_pre_routing_handler([routes, max_body_bytes](const Request& request, Response& response) {
        return check_request_framing(routes, max_body_bytes, request, response);
    });
    // httplib answers "100 Continue" before the pre-routing check; a body
    // that will be refused is better not sent at all.
    server.set_expect_100_continue_handler([routes, max_body_bytes](const Request& request,
                                                                    Response& response) {
        if (check_request_framing(routes, max_body_bytes, request, response) ==
            HandlerResponse::Handled) {
            return response.status;
        }
        return 100;
    });
    // Every answer, just before it is written: one to a request that was not
    // read to its end says that the connection ends with it.
    server.set_post_routing_handler([](const Request&, Response& response) {
        if (current_connection == nullptr || current_connection->request == nullptr ||
            current_connection->request->read_to_end()) {
            return;
        }
        current_connection->close = true;
        response.headers.erase("Keep-Alive");
        if (response.get_header_value("Connection") != "close") response.set_header("Connection", "close");
    });

    server.set_socket_options(platform::prepare_listen_socket);

    // An uncaught failure: a plain 500 that gives nothing away.
    server.set_exception_handler(
        [](const Request&, Response& response, std::exception_ptr) {
            response.headers.clear();
            answer(response, 500, "Internal Server Error");
        });
}

OrvaneServer::~OrvaneServer() = default;

bool OrvaneServer::bind(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) return false;
        port_ = port;
    }
    static_cast<Listener&>(*server_).set_own_port(port_);
    return true;
}

void OrvaneServer::listen() {
    if (port_ > 0) server_->listen_after_bind();
}

void OrvaneServer::stop() { server_->stop(); }

bool OrvaneServer::is_running() const { return server_->is_running(); }

void OrvaneServer::serve_stream(httplib::Stream& connection, int port) {
    static_cast<Listener&>(*server_).serve(connection, port);
}

}  // namespace orvane::app

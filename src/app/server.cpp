#include "app/server.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "app/routes.h"

namespace orvane::app {

namespace {

// A thread of its own for every connection, so a running download, an open
// progress stream or a folder dialog never holds up another request. At most
// `limit` at once: past that, new connections wait in the listen queue.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    explicit ThreadPerConnection(std::size_t limit) : limit_(limit) {}

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        slot_free_.wait(lock, [&] { return active_ < limit_; });
        ++active_;
        lock.unlock();
        std::thread([this, task = std::move(task)] {
            task();
            // The last touch of `this`: shutdown() cannot return before the
            // lock is released here.
            const std::lock_guard done(mutex_);
            --active_;
            slot_free_.notify_all();
        }).detach();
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

constexpr std::size_t MAX_CONNECTIONS = 1024;

std::string allowed_methods(const std::string& path) {
    std::string allowed;
    for (const Route& route : route_table()) {
        if (path == route.path) {
            if (!allowed.empty()) allowed += ", ";
            allowed += route.method;
        }
    }
    return allowed;
}

// After every real route: 405 for a known path asked with another method,
// 404 for any other path. Registered as a handler (not a pre-routing check)
// so that a request body is read first and keep-alive stays in step.
void unrouted(const httplib::Request& request, httplib::Response& response) {
    const std::string allowed = allowed_methods(request.path);
    if (allowed.empty()) {
        response.status = 404;
        response.set_content("Not Found", "text/plain");
    } else {
        response.status = 405;
        response.set_header("Allow", allowed);
        response.set_content("Method Not Allowed", "text/plain");
    }
}

bool route_reads_form(const std::string& method, const std::string& path) {
    for (const Route& route : route_table()) {
        if (route.reads_form && method == route.method && path == route.path) return true;
    }
    return false;
}

httplib::Server::HandlerResponse check_request_framing(const httplib::Request& request,
                                                       httplib::Response& response) {
    const bool has_body_method = request.method == "POST" || request.method == "PUT" ||
                                 request.method == "PATCH" || request.method == "DELETE";
    if (!has_body_method || request.has_header("Content-Length") ||
        request.has_header("Transfer-Encoding")) {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    // A form cannot be read without knowing where its body ends.
    if (route_reads_form(request.method, request.path)) {
        response.status = 411;
        response.set_content("Length Required", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Without either header an HTTP/1.1 request has no body (a bare
    // `curl -X POST`); say so, or the reader would wait for the connection
    // to close.
    const_cast<httplib::Request&>(request).set_header("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace

OrvaneServer::OrvaneServer() : server_(std::make_unique<httplib::Server>()) {
    auto& server = *server_;
    server.new_task_queue = [] { return new ThreadPerConnection(MAX_CONNECTIONS); };

    for (const Route& route : route_table()) {
        const std::string method = route.method;
        const Handler handler = route.handler;
        if (method == "GET") server.Get(route.path, handler);
        else if (method == "POST") server.Post(route.path, handler);
    }
    server.Get(".*", unrouted);
    server.Post(".*", unrouted);
    server.Put(".*", unrouted);
    server.Patch(".*", unrouted);
    server.Delete(".*", unrouted);
    server.Options(".*", unrouted);

    server.set_pre_routing_handler(check_request_framing);

    // An uncaught failure: a plain 500 that gives nothing away.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.headers.clear();
            response.set_content("Internal Server Error", "text/plain");
        });
}

OrvaneServer::~OrvaneServer() = default;

bool OrvaneServer::bind(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
        return port_ > 0;
    }
    if (!server_->bind_to_port("127.0.0.1", port)) return false;
    port_ = port;
    return true;
}

void OrvaneServer::listen() {
    if (port_ > 0) server_->listen_after_bind();
}

void OrvaneServer::stop() { server_->stop(); }

bool OrvaneServer::is_running() const { return server_->is_running(); }

}  // namespace orvane::app

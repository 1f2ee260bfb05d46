#include "app/server.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/connections.h"
#include "app/request_policy.h"
#include "platform/listen_socket.h"

namespace orvane::app {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

void answer(Response& response, int status, const char* text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

std::optional<std::string> single_header(const Request& request, const char* name) {
    if (request.get_header_value_count(name) != 1) return std::nullopt;
    return request.get_header_value(name);
}

HeaderField header_field(const Request& request, const char* name) {
    return {request.get_header_value_count(name), request.get_header_value(name)};
}

RequestOrigin origin_of(const Request& request) {
    return {header_field(request, "Host"), header_field(request, "Origin"),
            header_field(request, "Sec-Fetch-Site"), header_field(request, "Sec-Fetch-Mode"),
            header_field(request, "Sec-Fetch-Dest")};
}

// Runs after httplib has read the whole body, so a refused request leaves
// the connection in step: its body is never taken for another request.
httplib::Server::Handler only_from_own_page(std::function<void(const Request&, Response&)> handler,
                                            bool page) {
    return [handler = std::move(handler), page](const Request& request, Response& response) {
        ServedConnection* connection = current_connection();
        // The part of the request's hold that ends with its handler: its
        // answer is then made but not yet sent, so a client that has read
        // the answer never finds that part still held.
        const struct ReleaseHold {
            ServedConnection* connection;
            ~ReleaseHold() {
                if (connection != nullptr) connection->handler_returned();
            }
        } release{connection};
        const int port = connection != nullptr ? connection->port() : -1;
        if (!from_own_page(origin_of(request), port, page)) {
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

// The methods whose requests httplib reads a body for.
bool takes_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "PRI" || method == "DELETE";
}

// Before the body is read: every request must say where its body ends, and
// the body must fit. Runs on the request as soon as its head is read.
std::optional<Refusal> check_framing(std::span<const Route> routes, std::size_t max_body_bytes,
                                     Request& request, std::size_t& body_length) {
    body_length = 0;
    const bool body = takes_body(request.method);
    if (request.has_header("Transfer-Encoding")) {
        // A chunked body cannot be measured before it is read, and the page
        // never sends one.
        return Refusal{411, "Length Required"};
    }
    if (request.has_header("Content-Length")) {
        const auto text = single_header(request, "Content-Length");
        const auto declared = text ? declared_length(*text) : std::nullopt;
        // httplib reads no body for GET and the like.
        if (!declared || (*declared > 0 && !body)) return Refusal{400, "Bad Request"};
        if (*declared > max_body_bytes) return Refusal{413, "Payload Too Large"};
        body_length = static_cast<std::size_t>(*declared);
    } else if (body) {
        // A form cannot be read without knowing where its body ends.
        if (route_reads_form(routes, request.method, request.path)) return Refusal{411, "Length Required"};
        // Without either header an HTTP/1.1 request has no body (a bare
        // `curl -X POST`); say so, or the reader would wait for the
        // connection to close.
        request.set_header("Content-Length", "0");
    }
    return std::nullopt;
}

// A refused request's further bytes cannot be trusted to end where it says:
// on a connection kept alive they would be read as the next request. The
// request's own "Connection: close" makes httplib's answer say that the
// connection ends; a range would make it answer part of the refusal.
void refuse_and_close(Request& request, ServedConnection& connection, Refusal refusal) {
    request.headers.erase("Connection");
    request.set_header("Connection", "close");
    request.ranges.clear();
    connection.refuse(refusal);
    connection.close_after_answer();
}

}  // namespace

OrvaneServer::OrvaneServer(std::vector<Route> routes, const ConnectionLimits& limits)
    : routes_(std::move(routes)), server_(std::make_unique<ConnectionServer>(limits)) {
    auto& server = *server_;
    // The checks below keep a view of the table, which lives as long as the server.
    const std::span<const Route> routes_view(routes_);

    for (const Route& route : routes_view) {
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
        [routes_view](const Request& request, Response& response) {
            const std::string allowed = allowed_methods(routes_view, request.path);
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
    server.set_head_check([routes_view, max_body_bytes](Request& request) {
        ServedConnection* connection = current_connection();
        if (connection == nullptr) return;
        std::size_t body_length = 0;
        if (const auto refusal = check_framing(routes_view, max_body_bytes, request, body_length)) {
            refuse_and_close(request, *connection, *refusal);
        } else {
            connection->allow_body(body_length);
            for (const Route& route : routes_view) {
                if (route.on_arrival && request.method == route.method && request.path == route.path) {
                    ArrivalHold held = route.on_arrival();
                    connection->hold(std::move(held.until_handled), std::move(held.until_answered));
                }
            }
        }
    });
    // The refusal is answered before the body is read, so the connection
    // ends without reading it.
    server.set_pre_routing_handler([](const Request&, Response& response) {
        const ServedConnection* connection = current_connection();
        const auto refusal = connection != nullptr ? connection->refusal() : std::nullopt;
        if (!refusal) return HandlerResponse::Unhandled;
        answer(response, refusal->status, refusal->text);
        return HandlerResponse::Handled;
    });
    // httplib answers "100 Continue" before the pre-routing check; a body
    // that will be refused is better not sent at all.
    server.set_expect_100_continue_handler([](const Request&, Response& response) {
        const ServedConnection* connection = current_connection();
        const auto refusal = connection != nullptr ? connection->refusal() : std::nullopt;
        if (!refusal) return 100;
        answer(response, refusal->status, refusal->text);
        return refusal->status;
    });
    // Every answer, just before it is written: one to a request that was not
    // read to its end says that the connection ends with it.
    server.set_post_routing_handler([](const Request&, Response& response) {
        ServedConnection* connection = current_connection();
        if (connection == nullptr || connection->request_read_to_end()) return;
        connection->close_after_answer();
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
    server_->set_own_port(port_);
    return true;
}

void OrvaneServer::listen() {
    if (port_ > 0) server_->listen_after_bind();
}

void OrvaneServer::stop() { server_->stop_serving(); }

bool OrvaneServer::is_running() const { return server_->is_running(); }

void OrvaneServer::serve_stream(httplib::Stream& connection, int port) {
    server_->serve(connection, port);
}

}  // namespace orvane::app

#include "app/connections.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "app/socket_stream.h"
#include "platform/threads.h"

namespace orvane::app {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the listening thread when no thread could be started for a new
// connection: the connection is then closed at once.
thread_local bool no_thread_for_connection = false;

thread_local ServedConnection* served_connection = nullptr;

class ConnectionScope {
public:
    explicit ConnectionScope(ServedConnection& connection) { served_connection = &connection; }
    ~ConnectionScope() { served_connection = nullptr; }
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;
};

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
            platform::start_detached_thread([this, task] {
                task();
                // The last touch of `this`: shutdown() cannot return before the
                // lock is released here.
                const std::lock_guard done(mutex_);
                --active_;
                slot_free_.notify_all();
            });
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

}  // namespace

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

    void allow_body(std::size_t length) {
        allowed_ = consumed_ + length;
        body_allowed_ = true;
    }
    [[nodiscard]] bool cut_short() const { return cut_short_; }
    // A body that httplib stops reading half-way (a multipart body it cannot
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

void ServedConnection::allow_body(std::size_t length) {
    if (request_ != nullptr) request_->allow_body(length);
}

bool ServedConnection::request_read_to_end() const { return request_ == nullptr || request_->read_to_end(); }

ServedConnection* current_connection() { return served_connection; }

ConnectionServer::ConnectionServer(const ConnectionLimits& limits) : limits_(limits) {
    const std::size_t max_connections = limits.max_connections;
    new_task_queue = [max_connections] { return new ThreadPerConnection(max_connections); };
    // Only for the library's own "Keep-Alive: timeout=..., max=..." header:
    // the loop below keeps these limits itself.
    set_keep_alive_timeout(limits.keep_alive.count());
    set_keep_alive_max_count(limits.keep_alive_requests);
    set_read_timeout(limits.read_timeout);
    set_write_timeout(limits.write_timeout);
    set_payload_max_length(limits.max_body_bytes);
}

void ConnectionServer::stop_serving() {
    stop_.raise();
    stop();
}

void ConnectionServer::serve(httplib::Stream& stream, int port) {
    ServedConnection connection(port);
    const ConnectionScope scope(connection);
    for (std::size_t left = limits_.keep_alive_requests; left > 0; --left) {
        if (!serve_one(stream, connection, left == 1)) break;
    }
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    const platform::ConnectionSocket socket(sock, stop_);
    if (no_thread_for_connection) return true;
    ServedConnection connection(own_port_);
    const ConnectionScope scope(connection);
    SocketStream stream(socket, limits_.read_timeout, limits_.write_timeout);
    for (std::size_t left = limits_.keep_alive_requests; left > 0; --left) {
        // Asleep in the kernel until the next request's first byte, the
        // idle time-out or stop().
        if (!stream.next_request_arrives(limits_.keep_alive)) break;
        const bool go_on = serve_one(stream, connection, left == 1);
        if (!stream.flush() || !go_on) break;
    }
    return true;
}

// One request; false when the connection must end after it.
bool ConnectionServer::serve_one(httplib::Stream& stream, ServedConnection& connection, bool last) {
    BoundedRequest request(stream, limits_);
    connection.request_ = &request;
    connection.refusal_.reset();
    bool connection_closed = false;
    const bool answered = process_request(request, last, connection_closed, head_check_);
    connection.request_ = nullptr;
    connection.held_until_handled_.reset();
    connection.held_.reset();
    return answered && !connection_closed && !connection.close_ && !request.cut_short() &&
           request.read_to_end();
}

}  // namespace orvane::app

#include "app/socket_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace orvane::app {

namespace {

using platform::WaitResult;

// A body up to this size is copied behind the held head and sent with it;
// a larger one follows in its own sends, where one more segment is nothing.
constexpr std::size_t coalesce_limit = 64 * 1024;

// The library writes an answer's status line and headers in one call.
bool is_answer_head(std::string_view data) {
    return data.size() <= coalesce_limit && data.starts_with("HTTP/1.1 ") && data.ends_with("\r\n\r\n");
}

}  // namespace

bool SocketStream::send_all(std::string_view data) const {
    while (!data.empty()) {
        if (socket_.wait_writable(write_timeout_) != WaitResult::ready) return false;
        const long sent = socket_.send(data);
        if (sent <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool SocketStream::flush() const {
    if (held_.empty()) return true;
    const bool sent = send_all(held_);
    held_.clear();
    return sent;
}

bool SocketStream::next_request_arrives(std::chrono::milliseconds timeout) const {
    if (buffered() > 0) return !socket_.stopped();
    return socket_.wait_readable(timeout) == WaitResult::ready;
}

bool SocketStream::is_readable() const {
    return buffered() > 0 || (flush() && socket_.wait_readable(read_timeout_) == WaitResult::ready);
}

bool SocketStream::is_writable() const {
    return flush() && socket_.wait_writable(write_timeout_) == WaitResult::ready;
}

ssize_t SocketStream::read(char* ptr, std::size_t size) {
    if (buffered() == 0) {
        if (!flush() || socket_.wait_readable(read_timeout_) != WaitResult::ready) return -1;
        // A large read (a body) goes straight into the caller's memory.
        if (size >= read_buffer_.size()) return static_cast<ssize_t>(socket_.receive(ptr, size));
        const long n = socket_.receive(read_buffer_.data(), read_buffer_.size());
        if (n <= 0) return static_cast<ssize_t>(n);
        read_at_ = 0;
        read_end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, buffered());
    std::memcpy(ptr, read_buffer_.data() + read_at_, n);
    read_at_ += n;
    return static_cast<ssize_t>(n);
}

ssize_t SocketStream::write(const char* ptr, std::size_t size) {
    const std::string_view data(ptr, size);
    if (held_.empty()) {
        if (is_answer_head(data)) {
            held_.assign(data);
            return static_cast<ssize_t>(size);
        }
    } else if (held_.size() + size <= coalesce_limit) {
        held_.append(data);
        return flush() ? static_cast<ssize_t>(size) : -1;
    } else if (!flush()) {
        return -1;
    }
    return send_all(data) ? static_cast<ssize_t>(size) : -1;
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    socket_.remote_address(ip, port);
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
    socket_.local_address(ip, port);
}

}  // namespace orvane::app

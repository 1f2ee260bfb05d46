#pragma once
// One accepted connection of the local server, and the signal that wakes
// every wait on a connection when the server stops. Waits sleep in the
// kernel (poll) on the socket and the stop signal together: an idle
// keep-alive connection costs no wake-ups until data, its time-out or stop.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::platform {

// Raised once, by the server's stop(); from then on every wait returns at
// once: stopped, except a wait to write on a socket that can take more.
// Thread-safe.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void raise();
    [[nodiscard]] bool raised() const { return raised_.load(); }

private:
    friend class ConnectionSocket;
    // Readable once raised, and never read: stays readable for every waiter.
    socket_t handle_;
    std::atomic<bool> raised_{false};
};

enum class WaitResult { ready, timed_out, stopped, failed };

// Owns an accepted socket and closes it when destroyed. Sends are never
// delayed by Nagle's algorithm (TCP_NODELAY): an answer's last segment
// would otherwise wait for the client's delayed acknowledgement.
class ConnectionSocket {
public:
    ConnectionSocket(socket_t sock, const StopSignal& stop);
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    [[nodiscard]] WaitResult wait_readable(std::chrono::milliseconds timeout) const;
    [[nodiscard]] WaitResult wait_writable(std::chrono::milliseconds timeout) const;
    // One receive or send of what is ready: the count moved, 0 at the end
    // of the peer's data, negative on failure.
    [[nodiscard]] long receive(char* buffer, std::size_t size) const;
    [[nodiscard]] long send(std::string_view data) const;

    void remote_address(std::string& ip, int& port) const;
    void local_address(std::string& ip, int& port) const;
    [[nodiscard]] bool stopped() const { return stop_.raised(); }
    [[nodiscard]] socket_t native() const { return sock_; }

private:
    socket_t sock_;
    const StopSignal& stop_;
};

}  // namespace orvane::platform

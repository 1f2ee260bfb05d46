#pragma once
// A TCP connection to 127.0.0.1 driven by hand, the same on Linux and
// Windows: the tests send exact bytes and watch when the server closes.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/portable.h"

namespace portable {

#ifdef _WIN32
using socket_handle = SOCKET;
inline constexpr socket_handle no_socket = INVALID_SOCKET;
inline void close_socket(socket_handle sock) { ::closesocket(sock); }
// Sockets need the library started once per process.
inline void start_sockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
inline constexpr int no_sigpipe = 0;
#else
using socket_handle = int;
inline constexpr socket_handle no_socket = -1;
inline void close_socket(socket_handle sock) { ::close(sock); }
inline void start_sockets() {}
inline constexpr int no_sigpipe = MSG_NOSIGNAL;
#endif

// Two connected ends. On Linux a socket pair that keeps every send a record
// of its own (SOCK_SEQPACKET), so one receive shows exactly one send.
// Windows has no such pair: a TCP connection on loopback, which may join
// two sends into one receive.
inline constexpr bool pair_keeps_sends_apart = !on_windows;
inline bool connected_pair(socket_handle& first, socket_handle& second) {
    start_sockets();
#ifdef _WIN32
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    second = ok ? ::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    ok = ok && ::connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    first = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    return first != INVALID_SOCKET;
#else
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return false;
    first = ends[0];
    second = ends[1];
    return true;
#endif
}

// select() on one socket: positive once readable, 0 after `patience`,
// negative on failure.
inline int wait_readable(socket_handle sock, std::chrono::milliseconds patience) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(patience).count();
    timeval timeout{static_cast<decltype(timeval::tv_sec)>(micros / 1000000),
                    static_cast<decltype(timeval::tv_usec)>(micros % 1000000)};
    return ::select(static_cast<int>(sock) + 1, &readable, nullptr, nullptr, &timeout);
}

// One receive of at most `size` bytes within `patience`: the count, 0 at
// the end, negative on time-out or failure.
inline long receive_within(socket_handle sock, char* buffer, std::size_t size, std::chrono::milliseconds patience) {
    if (wait_readable(sock, patience) <= 0) return -1;
    return static_cast<long>(::recv(sock, buffer, static_cast<int>(size), 0));
}

class LoopbackConnection {
public:
    explicit LoopbackConnection(int port) {
        start_sockets();
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = sock_ != no_socket &&
                     ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackConnection() {
        if (sock_ != no_socket) close_socket(sock_);
    }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    // All of `text`, in one call; false once the server has closed.
    bool send(std::string_view text) {
        return connected_ && ::send(sock_, text.data(), static_cast<int>(text.size()), no_sigpipe) ==
                                 static_cast<long>(text.size());
    }

    enum class Received { data, closed, nothing_yet };
    // What arrives within `patience`, appended to `into`. A reset counts as
    // closed, as does a connection that never came up.
    Received receive(std::string& into, std::chrono::milliseconds patience) {
        if (!connected_) return Received::closed;
        const int ready = wait_readable(sock_, patience);
        if (ready == 0) return Received::nothing_yet;
        if (ready < 0) return Received::closed;
        char buffer[4096];
        const auto n = ::recv(sock_, buffer, static_cast<int>(sizeof buffer), 0);
        if (n <= 0) return Received::closed;
        into.append(buffer, static_cast<std::size_t>(n));
        return Received::data;
    }

private:
    socket_handle sock_ = no_socket;
    bool connected_ = false;
};

}  // namespace portable

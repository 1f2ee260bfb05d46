#include "platform/connection_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <system_error>

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

WaitResult wait_for(SOCKET sock, SHORT events, SOCKET stop_socket, std::chrono::milliseconds timeout) {
    const auto give_up = Clock::now() + timeout;
    for (;;) {
        WSAPOLLFD fds[2] = {{sock, events, 0}, {stop_socket, POLLRDNORM, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        const int ready = ::WSAPoll(fds, 2, left.count() > 0 ? static_cast<INT>(left.count()) : 0);
        if (ready == SOCKET_ERROR) return WaitResult::failed;
        // A read after stop() would start serving another request; a write
        // that can go ahead finishes an answer already begun.
        if (fds[1].revents != 0 && !(events == POLLWRNORM && fds[0].revents != 0)) return WaitResult::stopped;
        if (fds[0].revents != 0) return WaitResult::ready;
        if (ready == 0 && Clock::now() >= give_up) return WaitResult::timed_out;
    }
}

void address_of(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

// Windows has no descriptor that WSAPoll watches besides sockets: the
// signal is a UDP socket on loopback connected to itself, made readable by
// one datagram that nobody reads.
StopSignal::StopSignal() {
    const SOCKET sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock == INVALID_SOCKET) throw std::system_error(::WSAGetLastError(), std::system_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = ::WSAGetLastError();
        ::closesocket(sock);
        throw std::system_error(error, std::system_category(), "stop signal");
    }
    handle_ = sock;
}

StopSignal::~StopSignal() { ::closesocket(handle_); }

void StopSignal::raise() {
    if (raised_.exchange(true)) return;
    const char one = 1;
    ::send(handle_, &one, 1, 0);
}

ConnectionSocket::ConnectionSocket(socket_t sock, const StopSignal& stop) : sock_(sock), stop_(stop) {
    BOOL yes = TRUE;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

ConnectionSocket::~ConnectionSocket() {
    ::shutdown(sock_, SD_BOTH);
    ::closesocket(sock_);
}

WaitResult ConnectionSocket::wait_readable(std::chrono::milliseconds timeout) const {
    return wait_for(sock_, POLLRDNORM, stop_.handle_, timeout);
}

WaitResult ConnectionSocket::wait_writable(std::chrono::milliseconds timeout) const {
    return wait_for(sock_, POLLWRNORM, stop_.handle_, timeout);
}

long ConnectionSocket::receive(char* buffer, std::size_t size) const {
    const int n = ::recv(sock_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long ConnectionSocket::send(std::string_view data) const {
    const int n = ::send(sock_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void ConnectionSocket::remote_address(std::string& ip, int& port) const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        address_of(address, ip, port);
    }
}

void ConnectionSocket::local_address(std::string& ip, int& port) const {
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        address_of(address, ip, port);
    }
}

}  // namespace orvane::platform

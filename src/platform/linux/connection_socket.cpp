#include "platform/connection_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

WaitResult wait_for(int sock, short events, int stop_fd, std::chrono::milliseconds timeout) {
    const auto give_up = Clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{sock, events, 0}, {stop_fd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        const int ready = ::poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitResult::failed;
        }
        // A read after stop() would start serving another request; a write
        // that can go ahead finishes an answer already begun.
        if (fds[1].revents != 0 && !(events == POLLOUT && fds[0].revents != 0)) return WaitResult::stopped;
        // An error or hang-up is "ready" too: the read or write that follows
        // reports it.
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

StopSignal::StopSignal() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    handle_ = fd;
}

StopSignal::~StopSignal() { ::close(handle_); }

void StopSignal::raise() {
    if (raised_.exchange(true)) return;
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which one write cannot reach.
    [[maybe_unused]] const auto written = ::write(handle_, &one, sizeof one);
}

ConnectionSocket::ConnectionSocket(socket_t sock, const StopSignal& stop) : sock_(sock), stop_(stop) {
    int yes = 1;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

ConnectionSocket::~ConnectionSocket() {
    ::shutdown(sock_, SHUT_RDWR);
    ::close(sock_);
}

WaitResult ConnectionSocket::wait_readable(std::chrono::milliseconds timeout) const {
    return wait_for(sock_, POLLIN, stop_.handle_, timeout);
}

WaitResult ConnectionSocket::wait_writable(std::chrono::milliseconds timeout) const {
    return wait_for(sock_, POLLOUT, stop_.handle_, timeout);
}

long ConnectionSocket::receive(char* buffer, std::size_t size) const {
    for (;;) {
        const auto n = ::recv(sock_, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

long ConnectionSocket::send(std::string_view data) const {
    for (;;) {
        // No SIGPIPE from a client that has gone: the failure is enough.
        const auto n = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void ConnectionSocket::remote_address(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        address_of(address, ip, port);
    }
}

void ConnectionSocket::local_address(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        address_of(address, ip, port);
    }
}

}  // namespace orvane::platform

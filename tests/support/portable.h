#pragma once
// What the tests need from the host in one form for Linux and Windows:
// environment variables, the home folder, paths as UTF-8, and raw TCP
// connections to the server under test.

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace portable {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// Sets a variable of this process, for the code under test and its children.
inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    const std::wstring wide_name = orvane::platform::path_from_utf8(name).native();
    const std::wstring wide_value = orvane::platform::path_from_utf8(value).native();
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

// The variable the program reads its home folder from.
inline void set_home_folder(const std::filesystem::path& folder) {
    set_environment(on_windows ? "USERPROFILE" : "HOME", orvane::platform::path_to_utf8(folder));
}

inline std::string utf8(const std::filesystem::path& path) { return orvane::platform::path_to_utf8(path); }

// One TCP connection to 127.0.0.1, written and read by hand.
class RawConnection {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket no_socket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket no_socket = -1;
#endif

    explicit RawConnection(int port) {
#ifdef _WIN32
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        (void)started;
#endif
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = sock_ != no_socket &&
                     ::connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() {
#ifdef _WIN32
        if (sock_ != no_socket) ::closesocket(sock_);
#else
        if (sock_ != no_socket) ::close(sock_);
#endif
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }

    // True when every byte was handed to the system.
    bool send(const std::string& text) {
        if (!connected_) return false;
#ifdef _WIN32
        const int flags = 0;
#else
        const int flags = MSG_NOSIGNAL;
#endif
        return ::send(sock_, text.data(), static_cast<int>(text.size()), flags) == static_cast<int>(text.size());
    }

    enum class Read { data, closed, timed_out };

    // One read of at most `size` bytes, waiting at most `patience`.
    Read receive(std::string& into, std::chrono::milliseconds patience) {
#ifdef _WIN32
        const DWORD timeout = static_cast<DWORD>(patience.count());
#else
        timeval timeout{static_cast<time_t>(patience.count() / 1000),
                        static_cast<suseconds_t>((patience.count() % 1000) * 1000)};
#endif
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[4096];
        const auto n = ::recv(sock_, buffer, static_cast<int>(sizeof buffer), 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return Read::data;
        }
        if (n == 0) return Read::closed;
#ifdef _WIN32
        return WSAGetLastError() == WSAETIMEDOUT ? Read::timed_out : Read::closed;
#else
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::timed_out : Read::closed;
#endif
    }

private:
    Socket sock_ = no_socket;
    bool connected_ = false;
};

}  // namespace portable

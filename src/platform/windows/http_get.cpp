#include "platform/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fetch_once.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

struct InternetCloser {
    void operator()(HINTERNET h) const {
        if (h) WinHttpCloseHandle(h);
    }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// What WinHTTP needs of an address.
struct RequestTarget {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

// nullopt for anything but an http or https address.
std::optional<RequestTarget> request_target(const std::string& address) {
    const std::wstring url = windows::widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    RequestTarget target;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    return target;
}

// A GET sent on `session`, its answer's head received.
struct SentRequest {
    Internet connection;
    Internet request;
};

// A proxy as WinHTTP takes it: the server, and the credentials it wants
// set on each request.
struct NamedProxy {
    std::wstring server;  // "host:port"
    std::wstring user;
    std::wstring password;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            plain += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The proxy of an address already checked by the settings, or nullopt with
// `problem` set: WinHTTP speaks to plain http:// proxies only.
std::optional<NamedProxy> named_proxy(std::string_view address, std::string& problem) {
    constexpr std::string_view HTTP = "http://";
    std::string scheme(address.substr(0, std::min(address.size(), HTTP.size())));
    for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme != HTTP) {
        problem = "the proxy cannot be used here: Windows' HTTP client speaks only to http:// proxies";
        return std::nullopt;
    }
    std::string_view rest = address.substr(HTTP.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    NamedProxy proxy;
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        const auto colon = userinfo.find(':');
        proxy.user = windows::widen(percent_decoded(userinfo.substr(0, colon)));
        if (colon != std::string_view::npos) proxy.password = windows::widen(percent_decoded(userinfo.substr(colon + 1)));
        rest = rest.substr(at + 1);
    }
    proxy.server = windows::widen(std::string(rest));
    return proxy;
}

// A session with the proxy of a FetchOptions-style setting: the system's
// (nullopt), none (""), or the address.
struct Session {
    Internet handle;
    std::optional<NamedProxy> proxy;
    std::string problem;  // why there is no handle, when it is the proxy's fault
};

Session open_session(const std::optional<std::string>& proxy) {
    Session session;
    if (!proxy) {
        session.handle.reset(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    } else if (proxy->empty()) {
        session.handle.reset(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    } else {
        session.proxy = named_proxy(*proxy, session.problem);
        if (!session.proxy) return session;
        // "<local>" would send 127.0.0.1 past the proxy; nothing is.
        session.handle.reset(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NAMED_PROXY, session.proxy->server.c_str(),
                                         L"", 0));
    }
    return session;
}

// False when a step fails; GetLastError() then says why.
bool send_get(HINTERNET session, const RequestTarget& target, bool follow_redirects, SentRequest& sent,
              const std::optional<NamedProxy>& proxy) {
    sent.connection.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!sent.connection) return false;
    sent.request.reset(WinHttpOpenRequest(sent.connection.get(), L"GET", target.path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!sent.request) return false;
    if (proxy && !proxy->user.empty()) {
        WinHttpSetOption(sent.request.get(), WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(proxy->user.c_str()),
                         static_cast<DWORD>(proxy->user.size()));
        WinHttpSetOption(sent.request.get(), WINHTTP_OPTION_PROXY_PASSWORD,
                         const_cast<wchar_t*>(proxy->password.c_str()), static_cast<DWORD>(proxy->password.size()));
    }
    if (!follow_redirects) {
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(sent.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }
    return WinHttpSendRequest(sent.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              0, 0) &&
           WinHttpReceiveResponse(sent.request.get(), nullptr);
}

DWORD status_of(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status;
}

}  // namespace

bool http_get_to_file(const std::string& address, const std::filesystem::path& destination,
                      const std::optional<std::string>& proxy) {
    // WinHTTP speaks only http and https, also when following redirects.
    const auto target = request_target(address);
    if (!target) return false;
    const Session session = open_session(proxy);
    if (!session.handle) return false;
    SentRequest sent;
    if (!send_get(session.handle.get(), *target, true, sent, session.proxy)) return false;
    if (status_of(sent.request.get()) >= 400) return false;
    HINTERNET request = sent.request.get();

    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) return false;
        if (got == 0) break;
        out.write(buffer, got);
        if (!out) return false;
    }
    out.close();
    return !out.fail();
}

namespace {

std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (size == 0) return {};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    return text;
}

// WinHTTP's own time-out, or the socket's (WSAETIMEDOUT), which Wine's
// WinHTTP reports for a server that never answers.
bool timed_out(DWORD error) {
    constexpr DWORD SOCKET_TIMED_OUT = 10060;
    return error == ERROR_WINHTTP_TIMEOUT || error == SOCKET_TIMED_OUT;
}

// The step for a failed WinHTTP call, GetLastError() read right after it.
FetchStep transfer_failure(const char* what) {
    FetchStep step;
    if (timed_out(GetLastError())) {
        step.outcome = FetchStep::Outcome::timed_out;
    } else {
        step.reason = std::string(what) + " (" + windows::last_error_text() + ")";
    }
    return step;
}

}  // namespace

FetchStep fetch_once(const std::string& address, const std::filesystem::path& destination,
                     const FetchOptions& options) {
    const Session opened = open_session(options.proxy);
    if (!opened.problem.empty()) {
        FetchStep step;
        step.reason = opened.problem;
        return step;
    }
    const Internet& session = opened.handle;
    if (!session) return transfer_failure("the download could not be set up");
    const int connect_ms = static_cast<int>(options.connect_timeout.count() * 1000);
    const int silence_ms = static_cast<int>(options.silence_limit.count() * 1000);
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, silence_ms, silence_ms);
    // The wait for the answer's headers has a limit of its own, which
    // WinHttpSetTimeouts leaves alone (90 s by default; none under Wine).
    DWORD headers_ms = static_cast<DWORD>(silence_ms);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_ms, sizeof headers_ms);

    const auto target = request_target(address);
    if (!target) {
        FetchStep step;
        step.reason = "the address " + address + " is not valid";
        return step;
    }
    // Redirects are the caller's to follow, so that each target is checked.
    SentRequest sent;
    if (!send_get(session.get(), *target, false, sent, opened.proxy)) return transfer_failure("the server could not be reached");
    HINTERNET request = sent.request.get();
    FetchStep step;
    const DWORD status = status_of(request);
    step.status = static_cast<long>(status);
    if (status >= 300 && status < 400) {
        step.outcome = FetchStep::Outcome::redirect;
        step.location = windows::narrow(query_text(request, WINHTTP_QUERY_LOCATION));
        return step;
    }
    if (status < 200 || status >= 300) {
        step.outcome = FetchStep::Outcome::error_status;
        return step;
    }
    std::uint64_t total = 0;
    DWORD length = 0;
    DWORD size = sizeof length;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
        total = length;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) {
        step.outcome = FetchStep::Outcome::write_failed;
        return step;
    }
    std::uint64_t received = 0;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
            if (timed_out(GetLastError())) {
                step.outcome = FetchStep::Outcome::timed_out;
            } else {
                step.outcome = FetchStep::Outcome::cut_off;
            }
            return step;
        }
        if (got == 0) break;
        out.write(buffer, got);
        if (!out) {
            step.outcome = FetchStep::Outcome::write_failed;
            return step;
        }
        received += got;
        if (options.on_progress) options.on_progress(received, total);
    }
    out.close();
    if (out.fail()) {
        step.outcome = FetchStep::Outcome::write_failed;
    } else if (total > 0 && received != total) {
        step.outcome = FetchStep::Outcome::cut_off;
    } else {
        step.outcome = FetchStep::Outcome::saved;
    }
    return step;
}

}  // namespace orvane::platform

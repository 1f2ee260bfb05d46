#include "platform/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <memory>

#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

struct InternetCloser {
    void operator()(HINTERNET h) const {
        if (h) WinHttpCloseHandle(h);
    }
};
using Internet = std::unique_ptr<void, InternetCloser>;

}  // namespace

bool http_get_to_file(const std::string& address, const std::filesystem::path& destination) {
    // WinHTTP speaks only http and https, also when following redirects.
    const std::wstring url = windows::widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;

    Internet session(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return false;
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return false;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return false;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status >= 400) return false;

    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) return false;
        if (got == 0) break;
        out.write(buffer, got);
        if (!out) return false;
    }
    out.close();
    return !out.fail();
}

namespace {

constexpr int MAX_REDIRECTS = 10;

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

}  // namespace

FetchResult fetch_to_file(const std::string& address, const std::filesystem::path& destination,
                          const FetchOptions& options) {
    FetchResult result;
    Internet session(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        result.error = "the download could not be set up";
        return result;
    }
    const int connect_ms = static_cast<int>(options.connect_timeout.count() * 1000);
    const int silence_ms = static_cast<int>(options.silence_limit.count() * 1000);
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, silence_ms, silence_ms);

    std::string current = address;
    for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
        if (!fetch_address_allowed(current, options.loopback_http)) {
            result.error = "the address " + current + " is not allowed (only https is used)";
            return result;
        }
        const std::wstring url = windows::widen(current);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
            result.error = "the address " + current + " is not valid";
            return result;
        }
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";
        Internet request(connection ? WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                         secure ? WINHTTP_FLAG_SECURE : 0)
                                    : nullptr);
        if (!request) {
            result.error = "the server could not be reached";
            return result;
        }
        // Redirects are followed here, one at a time, so each target is checked.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr)) {
            result.error = GetLastError() == ERROR_WINHTTP_TIMEOUT ? "the server did not answer in time"
                                                                  : "the server could not be reached";
            return result;
        }
        DWORD status = 0;
        DWORD size = sizeof status;
        WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
        if (status >= 300 && status < 400) {
            const std::wstring location = query_text(request.get(), WINHTTP_QUERY_LOCATION);
            if (location.empty()) {
                result.error = "the server sent a redirect without a target";
                return result;
            }
            current = windows::narrow(location);
            continue;
        }
        if (status < 200 || status >= 300) {
            result.error = "the server answered with status " + std::to_string(status);
            return result;
        }
        std::uint64_t total = 0;
        DWORD length = 0;
        size = sizeof length;
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
            total = length;
        }
        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (!out) {
            result.error = "the file could not be written";
            return result;
        }
        std::uint64_t received = 0;
        char buffer[16384];
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
                result.error = GetLastError() == ERROR_WINHTTP_TIMEOUT ? "the server did not answer in time"
                                                                      : "the transfer was cut off";
                return result;
            }
            if (got == 0) break;
            out.write(buffer, got);
            if (!out) {
                result.error = "the file could not be written (is the disk full?)";
                return result;
            }
            received += got;
            if (options.on_progress) options.on_progress(received, total);
        }
        out.close();
        if (out.fail()) {
            result.error = "the file could not be written (is the disk full?)";
            return result;
        }
        if (total > 0 && received != total) {
            result.error = "the transfer was cut off";
            return result;
        }
        result.ok = true;
        return result;
    }
    result.error = "the server sent too many redirects";
    return result;
}

}  // namespace orvane::platform

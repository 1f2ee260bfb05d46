#include "platform/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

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

// The step for a failed WinHTTP call, GetLastError() read right after it.
FetchStep transfer_failure(const char* what) {
    FetchStep step;
    if (GetLastError() == ERROR_WINHTTP_TIMEOUT) {
        step.outcome = FetchStep::Outcome::timed_out;
    } else {
        step.reason = std::string(what) + " (" + windows::last_error_text() + ")";
    }
    return step;
}

}  // namespace

FetchStep fetch_once(const std::string& address, const std::filesystem::path& destination,
                     const FetchOptions& options) {
    Internet session(WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return transfer_failure("the download could not be set up");
    const int connect_ms = static_cast<int>(options.connect_timeout.count() * 1000);
    const int silence_ms = static_cast<int>(options.silence_limit.count() * 1000);
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, silence_ms, silence_ms);

    const std::wstring url = windows::widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        FetchStep step;
        step.reason = "the address " + address + " is not valid";
        return step;
    }
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return transfer_failure("the server could not be reached");
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return transfer_failure("the server could not be reached");
    // Redirects are the caller's to follow, so that each target is checked.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return transfer_failure("the server could not be reached");
    }
    FetchStep step;
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    step.status = static_cast<long>(status);
    if (status >= 300 && status < 400) {
        step.outcome = FetchStep::Outcome::redirect;
        step.location = windows::narrow(query_text(request.get(), WINHTTP_QUERY_LOCATION));
        return step;
    }
    if (status < 200 || status >= 300) {
        step.outcome = FetchStep::Outcome::error_status;
        return step;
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
        step.outcome = FetchStep::Outcome::write_failed;
        return step;
    }
    std::uint64_t received = 0;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) {
            if (GetLastError() == ERROR_WINHTTP_TIMEOUT) {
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

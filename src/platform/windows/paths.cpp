#include "platform/paths.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/windows/wide.h"

namespace orvane::platform {

using windows::narrow;
using windows::widen;

std::filesystem::path executable_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::filesystem::current_path();
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path home_folder() {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return profile;
    const wchar_t* drive = _wgetenv(L"HOMEDRIVE");
    const wchar_t* path = _wgetenv(L"HOMEPATH");
    if (drive && path) return std::filesystem::path(std::wstring(drive) + path);
    return L"C:\\";
}

std::filesystem::path user_data_folder() {
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local) {
        return std::filesystem::path(local) / L"Orvane";
    }
    return home_folder() / L"AppData" / L"Local" / L"Orvane";
}

std::filesystem::path user_tools_folder() { return user_data_folder() / L"tools"; }

std::string ytdlp_release_file() { return "yt-dlp.exe"; }

std::string executable_name(std::string_view tool) { return std::string(tool) + ".exe"; }

char search_path_separator() { return ';'; }

std::string get_search_path() {
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"PATH", value.data(), size);
    value.resize(n);
    return narrow(value);
}

void set_search_path(const std::string& value) {
    // Both the process block (children inherit it) and the C runtime's copy.
    const std::wstring wide = widen(value);
    SetEnvironmentVariableW(L"PATH", wide.c_str());
    _wputenv_s(L"PATH", wide.c_str());
}

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    const std::string path = get_search_path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            const std::filesystem::path candidate = path_from_utf8(dir) / path_from_utf8(program);
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace orvane::platform

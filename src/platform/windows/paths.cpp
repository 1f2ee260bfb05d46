#include "platform/paths.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/environment.h"
#include "platform/windows/wide.h"
#include "text/path_normalise.h"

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

namespace {

// %variable%\Orvane, or the default below the profile folder.
std::filesystem::path known_folder(const wchar_t* variable, const wchar_t* below_profile) {
    if (const wchar_t* value = _wgetenv(variable); value && *value) {
        return std::filesystem::path(value) / L"Orvane";
    }
    return home_folder() / L"AppData" / below_profile / L"Orvane";
}

}  // namespace

std::filesystem::path user_data_folder() { return known_folder(L"LOCALAPPDATA", L"Local"); }

std::filesystem::path user_config_folder() { return known_folder(L"APPDATA", L"Roaming"); }

std::filesystem::path user_state_folder() { return user_data_folder(); }

std::filesystem::path user_cache_folder() { return user_data_folder(); }

std::filesystem::path user_tools_folder() { return user_data_folder() / L"tools"; }

std::string ytdlp_release_file() { return "yt-dlp.exe"; }

// Deno publishes no Windows build for ARM; Windows on ARM runs this one.
std::string deno_release_file() { return "deno-x86_64-pc-windows-msvc.zip"; }

std::string executable_name(std::string_view tool) { return std::string(tool) + ".exe"; }

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    const std::string path = environment_value(start_environment(), "PATH").value_or("");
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

namespace {

// A variable of the process block, read through the wide API: the C
// runtime's copy has no entries for the hidden "=C:" variables.
std::string environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return narrow(value);
}

std::string current_folder() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    folder.resize(GetCurrentDirectoryW(size, folder.data()));
    return narrow(folder);
}

}  // namespace

std::string normalised_path(std::string_view utf8) {
    return text::normalise_path(utf8, text::PathRules::windows);
}

std::string absolute_normalised_path(std::string_view utf8) {
    // The shell keeps each drive's current folder in a variable named "=C:".
    const auto drive_folder = [](char letter) {
        const wchar_t name[] = {L'=', static_cast<wchar_t>(letter), L':', L'\0'};
        return environment_value(name);
    };
    return text::absolute_path(utf8, current_folder(), text::PathRules::windows, drive_folder);
}

text::PathRules path_rules() { return text::PathRules::windows; }

std::optional<std::size_t> path_length_limit(const std::filesystem::path& folder) {
    if (folder.native().starts_with(L"\\\\?\\")) return std::nullopt;
    // True only when both the system and this program's manifest allow
    // long paths (Windows 10 1607 and later); absent before.
    using AreLongPathsEnabled = BOOLEAN(WINAPI*)();
    static const auto enabled = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const auto query = ntdll ? reinterpret_cast<AreLongPathsEnabled>(
                                       reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlAreLongPathsEnabled")))
                                 : nullptr;
        return query != nullptr && query() != 0;
    }();
    if (enabled) return std::nullopt;
    return MAX_PATH - 1;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace orvane::platform

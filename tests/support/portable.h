#pragma once
// What the tests need from the host in one form for Linux and Windows:
// environment variables, the home folder and paths as UTF-8.

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The variable the program reads its user data folder (and so the user
// tools folder) from: XDG_DATA_HOME, or LOCALAPPDATA on Windows.
inline void set_user_data_home(const std::filesystem::path& folder) {
    set_environment(on_windows ? "LOCALAPPDATA" : "XDG_DATA_HOME", orvane::platform::path_to_utf8(folder));
}

inline std::string utf8(const std::filesystem::path& path) { return orvane::platform::path_to_utf8(path); }

// Whether the process with this id runs (an ended one waiting to be reaped
// does not count).
inline bool process_running(unsigned long pid) {
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
#endif
}

}  // namespace portable

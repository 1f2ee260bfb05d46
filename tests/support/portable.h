#pragma once
// What the tests need from the host in one form for Linux and Windows:
// environment variables, the home folder and paths as UTF-8.

#ifdef _WIN32
#include <windows.h>
#endif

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

// The variable the program reads its user data folder (and so the user
// tools folder) from: XDG_DATA_HOME, or LOCALAPPDATA on Windows.
inline void set_user_data_home(const std::filesystem::path& folder) {
    set_environment(on_windows ? "LOCALAPPDATA" : "XDG_DATA_HOME", orvane::platform::path_to_utf8(folder));
}

inline std::string utf8(const std::filesystem::path& path) { return orvane::platform::path_to_utf8(path); }

}  // namespace portable

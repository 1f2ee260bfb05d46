#pragma once
// The settings file: remembers the folder of the most recent download.

#include <string>
#include <string_view>

namespace orvane::settings {

// Relative on purpose: the file lives in the working directory.
inline constexpr const char* CONFIG_FILE = "config.json";

// The saved folder when it names an existing path, else ~/Downloads. Never fails.
std::string get_saved_default_folder();

// Replaces the file with {"default_path": path}. Never fails; errors are ignored.
void save_new_default_folder(std::string_view path);

// Reading without the filesystem checks, for tests and fuzzing: the value of
// "default_path" when `content` is a valid settings document, else empty.
std::string parse_default_path(std::string_view content);

}  // namespace orvane::settings

#pragma once
// Where things are on this machine. Paths travel as UTF-8 text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "text/path_normalise.h"

namespace orvane::platform {

// A regular file (after links); false for anything else and on any error.
inline bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// The folder holding the running executable.
std::filesystem::path executable_folder();

// The current user's home folder.
std::filesystem::path home_folder();

// Orvane's own folder in the user's data: $XDG_DATA_HOME/orvane (by default
// ~/.local/share/orvane) or %LOCALAPPDATA%\Orvane. Not created here.
std::filesystem::path user_data_folder();

// The user tools folder inside it, where fetched tools are kept.
std::filesystem::path user_tools_folder();

// Orvane's per-user folders for its own files, by this platform's rule; not
// created here. Settings: $XDG_CONFIG_HOME/orvane (~/.config/orvane) or
// %APPDATA%\Orvane. The queue and the history: $XDG_STATE_HOME/orvane
// (~/.local/state/orvane) or %LOCALAPPDATA%\Orvane. What may be thrown away
// (the preview image): $XDG_CACHE_HOME/orvane (~/.cache/orvane) or
// %LOCALAPPDATA%\Orvane.
std::filesystem::path user_config_folder();
std::filesystem::path user_state_folder();
std::filesystem::path user_cache_folder();

// The name of yt-dlp's standalone release file for this platform
// ("yt-dlp_linux", "yt-dlp_linux_aarch64", "yt-dlp.exe").
std::string ytdlp_release_file();

// The name of Deno's release zip for this platform
// ("deno-x86_64-unknown-linux-gnu.zip", "deno-x86_64-pc-windows-msvc.zip"...).
std::string deno_release_file();

// Looks a program up on PATH (as this process found it at start-up) the way
// a shell would; nullopt when absent.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Executable file name for a tool: "ffmpeg" here, "ffmpeg.exe" on Windows.
std::string executable_name(std::string_view tool);

// This platform's path rules (see text/path_normalise.h) on UTF-8 text:
// lexically cleaned, and made absolute against the working directory.
std::string normalised_path(std::string_view utf8);
std::string absolute_normalised_path(std::string_view utf8);

// Which rules file names and paths follow here.
text::PathRules path_rules();

// The longest path, in UTF-16 units, that files in `folder` may have:
// Windows' 259 where long paths are not enabled and `folder` is not in
// extended-length form (\\?\); nullopt where there is no such limit.
std::optional<std::size_t> path_length_limit(const std::filesystem::path& folder);

// UTF-8 text <-> filesystem path, the same on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace orvane::platform

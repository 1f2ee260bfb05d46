#pragma once
// The settings file: remembers the folder of the most recent download,
// where yt-dlp takes sign-in cookies from, and the tools settings (the
// yt-dlp channel, the proxy, "be gentle").

#include <optional>
#include <string>
#include <string_view>

namespace orvane::settings {

// Relative on purpose: the file lives in the working directory.
inline constexpr const char* CONFIG_FILE = "config.json";

// The saved folder when it names an existing path, else ~/Downloads. Never fails.
std::string get_saved_default_folder();

// Replaces the file with {"default_path": path}, followed by the cookies
// setting when it is not "none". Never fails; errors are ignored.
void save_new_default_folder(std::string_view path);

// The sign-in cookies setting ("cookies_from"): "none" (also for a missing
// or unknown value), "firefox", "chrome", "edge", "brave" or "file:<path>".
std::string get_cookies_from();

// Stores a new cookies setting beside the saved folder, which keeps its
// bytes. False, and nothing written, for a value that is not one of the
// above or when the file cannot be written.
bool save_cookies_from(std::string_view value);

// Whether `value` is a cookies setting that can be stored.
bool is_cookies_setting(std::string_view value);

// The tools settings. Each at its default is not written to the file, so
// that a file with every setting at its default is exactly today's.
struct ToolSettings {
    std::string ytdlp_channel = "stable";  // "stable" or "nightly"
    // "system" (what the environment gives), "none", or a proxy address.
    std::string proxy = "system";
    std::string gentle = "yes";  // "yes" or "no": pauses between a large playlist's items
};

// The stored tools settings; an unknown or missing value reads as its
// default. A proxy password is never written to the file: it is kept for
// the running program only, and `proxy` carries it again while it is.
ToolSettings get_tool_settings();

// Stores all three beside the other settings, which keep their bytes.
// False, and nothing written, for a value outside the above or when the
// file cannot be written.
bool save_tool_settings(const ToolSettings& values);

bool is_ytdlp_channel(std::string_view value);
bool is_gentle_setting(std::string_view value);
// The proxy of our own fetches (tools, thumbnails) for a setting: nullopt
// for "system" (the environment's), "" for "none", else the address.
std::optional<std::string> fetch_proxy(std::string_view proxy_setting);
// The same for the stored setting.
std::optional<std::string> fetch_proxy();

// Why `value` is no proxy setting, in plain words; nullopt when it is one.
// An address is http://, https:// or socks5://, an optional "user:password@",
// a host name or IP address (IPv6 in brackets), an optional port, nothing after.
std::optional<std::string> proxy_problem(std::string_view value);
// The address with any password replaced by "***", for showing and logging.
std::string shown_proxy(std::string_view value);
// The address without its password (the user name stays).
std::string proxy_without_password(std::string_view value);
// "Notify me when downloads finish" ("notify": "yes" or "no"): on unless
// the file says "no". Stored only when off, so the file of a user who never
// turned it off keeps its old form.
bool get_notify();
bool save_notify(bool on);

// Reading without the filesystem checks, for tests and fuzzing: the value of
// "default_path" when `content` is a valid settings document, else empty.
std::string parse_default_path(std::string_view content);
std::string parse_cookies_from(std::string_view content);

}  // namespace orvane::settings

#pragma once
// The settings file: remembers the folder of the most recent download and
// where yt-dlp takes sign-in cookies from.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::settings {

// The file's name; data_places() says in which folder it lives.
inline constexpr const char* CONFIG_FILE = "config.json";

// The saved folder when it names an existing path, else ~/Downloads. Never fails.
std::string get_saved_default_folder();

// The file becomes {"default_path": path}, followed by the cookies setting
// when it is not "none". Every write goes through one lock, replaces the
// file whole (a reader never sees a part of it), and happens only when the
// content changes. nullopt when the file holds the values afterwards, else
// plain words naming the folder and the reason, which write_notice() keeps.
std::optional<std::string> save_new_default_folder(std::string_view path);

// The sign-in cookies setting ("cookies_from"): "none" (also for a missing
// or unknown value), "firefox", "chrome", "edge", "brave" or "file:<path>".
std::string get_cookies_from();

// Stores a new cookies setting beside the saved folder, which keeps its
// bytes, in the same way. False, and nothing written, for a value that is
// not one of the above or when the file cannot be written (write_notice()
// then says why).
bool save_cookies_from(std::string_view value);

// Why the settings could not be saved the last time, in plain words naming
// the folder and the reason; nullopt once a write has succeeded since.
std::optional<std::string> write_notice();

// Whether `value` is a cookies setting that can be stored.
bool is_cookies_setting(std::string_view value);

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

#pragma once
#include <optional>
#include <string>

namespace orvane::platform {

// Shows the native select-folder dialog in front of other windows, opened in
// `start_folder` (UTF-8) where that folder exists, and waits for the user.
// Returns the chosen folder (UTF-8), or nullopt on cancel.
// Throws std::runtime_error when no dialog can be shown (no display).
// Safe to call from several request threads at once.
std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder);

// The same dialog in open-file mode: the chosen existing file (UTF-8), or
// nullopt on cancel. Same threads, same failures.
std::optional<std::string> choose_file(const std::string& title, const std::string& start_folder);

}  // namespace orvane::platform

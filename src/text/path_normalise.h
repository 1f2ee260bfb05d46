#pragma once
// Path rules of our own, as pure functions on UTF-8 text, so that both sets
// can be tested on any machine. std::filesystem on MinGW mangles network
// shares and \\?\ paths, and POSIX hosts know no drives at all.

#include <functional>
#include <string>
#include <string_view>

namespace orvane::text {

enum class PathRules { posix, windows };

// Lexical clean-up without touching the disk: separators unified ('/' and
// '\' both become '\' under Windows rules), repeated ones collapsed, "."
// dropped, ".." resolved (never above a root; kept at the front of a
// relative path), and a trailing separator dropped (a root keeps its own).
// Windows roots: "C:\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\",
// "\\.\device\", a bare "\" and the drive-relative "C:".
std::string normalise_path(std::string_view path, PathRules rules);

// The current folder of a drive other than the working one ('C' -> "C:\x"),
// as Windows keeps one per drive; an empty answer means the drive's root.
using DriveFolder = std::function<std::string(char drive_letter)>;

// `path` made absolute against `current_folder` (itself absolute under the
// same rules), then normalised. Under Windows rules "\x" takes the root of
// the current folder and "D:x" the current folder of drive D.
std::string absolute_path(std::string_view path, std::string_view current_folder, PathRules rules,
                          const DriveFolder& drive_folder = {});

}  // namespace orvane::text

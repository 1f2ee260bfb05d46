#pragma once
// Turning a path into what the freedesktop file-manager interface takes.
// Pure functions, no desktop needed. Internal to the Linux desktop layer.

#include <filesystem>
#include <string>

namespace orvane::platform::linux_desktop {

// `item` made absolute against `working_folder` (when relative) and cleaned
// up lexically: "." and ".." resolved, repeated and trailing "/" dropped.
std::filesystem::path absolute_item(const std::filesystem::path& item,
                                    const std::filesystem::path& working_folder);

// A file:// URI for an absolute path. Every byte but the unreserved ASCII
// characters and "/" is percent-encoded, so spaces, "%", "#", "?" and UTF-8
// sequences all survive the trip.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace orvane::platform::linux_desktop

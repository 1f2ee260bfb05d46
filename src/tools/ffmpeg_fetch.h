#pragma once
// Fetching FFmpeg for Windows into the user tools folder: a release zip of
// yt-dlp's own FFmpeg builds, checked against the release's checksum list,
// ffmpeg.exe and ffprobe.exe taken out with the system's tar and tried
// before they replace anything.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release_fetch.h"

namespace orvane::tools {

inline constexpr std::string_view FFMPEG_ZIP_FILE = "ffmpeg-master-latest-win64-gpl.zip";
inline constexpr std::string_view FFMPEG_SUMS_FILE = "checksums.sha256";

// ".../yt-dlp/FFmpeg-Builds/releases/download/latest/FILE" on the source's host.
std::string ffmpeg_release_address(const ReleaseSource& source, std::string_view file);

// The zip's members that are taken out: ffmpeg.exe and ffprobe.exe, in that order.
std::vector<std::string> ffmpeg_zip_members();

// The command that extracts only `members` of `zip` into `folder`.
std::vector<std::string> zip_extract_command(const std::filesystem::path& tar,
                                             const std::filesystem::path& zip,
                                             const std::filesystem::path& folder,
                                             const std::vector<std::string>& members);

// Fetches the zip and puts ffmpeg.exe and ffprobe.exe into the tools folder.
// Blocks until done; any failure leaves the copies that were there and
// removes the zip and the extraction folder.
ToolFetchResult fetch_ffmpeg(const ReleaseSource& source, const ToolFolder& folder,
                             const std::filesystem::path& tar, const std::function<void(double)>& on_percent);

// Whether this platform gets FFmpeg this way (Windows) or from elsewhere.
bool ffmpeg_fetch_offered();

}  // namespace orvane::tools

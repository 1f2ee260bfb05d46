#pragma once
// FFmpeg's command lines for the MP4 step, built by pure functions.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::download {

std::vector<std::string> reencode_arguments(const std::filesystem::path& raw_video,
                                            const std::filesystem::path& final_file);
// The first video stream (not a cover picture) and the first audio stream,
// if any, copied as they are, with the index in front of the media.
std::vector<std::string> stream_copy_arguments(const std::filesystem::path& raw_video,
                                               const std::filesystem::path& final_file);

}  // namespace orvane::download

#pragma once
// FFmpeg's command lines for the MP4 step, built by pure functions.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

// H.264 High in 8-bit 4:2:0 whatever the source, which every player
// decodes; `tone_map` takes an HDR picture (PQ or HLG) down to SDR BT.709
// with the zscale and tonemap filters.
std::vector<std::string> reencode_arguments(const std::filesystem::path& raw_video,
                                            const std::filesystem::path& final_file, bool tone_map = false);
// The filters that tone mapping needs.
inline constexpr const char* TONE_MAP_FILTERS[] = {"zscale", "tonemap"};
// Lists FFmpeg's filters.
std::vector<std::string> filter_list_arguments();
// Whether FFmpeg's "-filters" listing names `filter`.
bool lists_filter(std::string_view listing, std::string_view filter);
// The first video stream (not a cover picture) and the first audio stream,
// if any, copied as they are, with the index in front of the media.
std::vector<std::string> stream_copy_arguments(const std::filesystem::path& raw_video,
                                               const std::filesystem::path& final_file);

}  // namespace orvane::download

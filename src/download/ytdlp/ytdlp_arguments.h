#pragma once
// The command lines of the downloader, built by pure functions. The URL
// always comes last, after "--", so it can never be taken for an option.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::download {

// The fixed name of the merged download before the MP4 step.
inline constexpr const char* RAW_VIDEO_STEM = "temp_raw_master";
// The fixed name of the audio in the download's own folder: a title may be
// too long for a file name, and the file is named after it when it moves out.
inline constexpr const char* RAW_AUDIO_STEM = "temp_raw_audio";

struct DownloadPlan {
    std::string url;  // already cleaned
    std::filesystem::path download_dir;  // where the downloader writes everything
    bool audio = false;      // format "mp3"
    bool embed_art = false;  // audio only
    std::string quality = "720";  // video only; "best" means no height limit
    // The folder where FFmpeg was found.
    std::optional<std::filesystem::path> ffmpeg_location;
    // "--js-runtimes" value, for a yt-dlp that should use a runtime other than Deno.
    std::optional<std::string> js_runtimes;
    // Where yt-dlp takes sign-in cookies from (see cookies.h); empty for none.
    std::vector<std::string> cookies;
    // yt-dlp's information about the item, kept from a lookup: the download
    // reads it instead of the page, and names no link.
    std::optional<std::filesystem::path> info_json;
    // The proxy and any pauses between items (see network.h); empty by default.
    std::vector<std::string> network = {};
};

// Arguments after the program name.
std::vector<std::string> download_arguments(const DownloadPlan& plan);
std::vector<std::string> preview_arguments(
    const std::string& url, const std::optional<std::filesystem::path>& ffmpeg_location,
    const std::optional<std::string>& js_runtimes = std::nullopt,
    const std::vector<std::string>& cookies = {}, const std::vector<std::string>& network = {});
// Reads the item's information without downloading it: prints the item line
// ({"title", "thumbnail", "duration"}) and writes yt-dlp's whole information
// to `info_json_stem` + ".info.json".
std::vector<std::string> lookup_arguments(const std::string& url, const std::filesystem::path& info_json_stem,
                                          const std::optional<std::filesystem::path>& ffmpeg_location,
                                          const std::optional<std::string>& js_runtimes = std::nullopt,
                                          const std::vector<std::string>& cookies = {}, const std::vector<std::string>& network = {});
// The flat listing of a playlist as one JSON document, each entry only as
// far as the playlist page itself tells.
std::vector<std::string> playlist_arguments(const std::string& url,
                                            const std::optional<std::string>& js_runtimes = std::nullopt,
                                            const std::vector<std::string>& cookies = {}, const std::vector<std::string>& network = {});
// The video format sort: the largest picture whose smaller side is at most
// the quality (or the smallest there is), H.264 before other codecs and AAC
// before other sound at the same size. "best" has no limit.
std::string video_format_sort(const std::string& quality);

}  // namespace orvane::download

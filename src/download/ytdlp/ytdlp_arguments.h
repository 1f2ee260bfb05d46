#pragma once
// The command lines of the downloader, built by pure functions. The URL
// always comes last, after "--", so it can never be taken for an option.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/jobs/download_choices.h"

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
    bool original_audio = false;  // format "audio": the best audio stream as it is
    DownloadChoices choices;
    // Where yt-dlp asks for SponsorBlock's segments; yt-dlp's own address when empty.
    std::optional<std::string> sponsorblock_api;
    // The proxy and any pauses between items (see network.h); empty by default.
    std::vector<std::string> network = {};
};

// The item line's fields when a choice needs more than the title and the
// file: what names the file, and what the row says of the audio.
inline constexpr const char* NAMED_ITEM_FIELDS =
    "%(.{title,filepath,uploader,artist,creator,upload_date,id,playlist_title,playlist_index,height,resolution,"
    "acodec,abr,ext})j";

// The stem of the original audio's cover picture, written beside it.
inline constexpr const char* RAW_COVER_STEM = "temp_raw_cover";

// The FFmpeg arguments that put `cover` into the m4a `audio` as its square
// cover picture (the sound copied), written to `output`.
std::vector<std::string> cover_arguments(const std::filesystem::path& audio, const std::filesystem::path& cover,
                                         const std::filesystem::path& output);

// The stem of the information file a download writes for its subtitle step.
inline constexpr const char* RAW_INFO_STEM = "temp_raw_info";
// The stem of the subtitle files in the work folder (temp_subtitles.en.srt).
inline constexpr const char* RAW_SUBTITLES_STEM = "temp_subtitles";

struct SubtitlePlan {
    std::string url;
    std::filesystem::path download_dir;
    std::vector<std::string> languages;
    std::string convert_to = "srt";  // "srt" or "lrc"
    // Seconds yt-dlp waits before each subtitle; YouTube answers quick runs with 429.
    int sleep_seconds = 0;
    std::optional<std::filesystem::path> ffmpeg_location;
    std::optional<std::string> js_runtimes;
    std::vector<std::string> cookies;
    std::vector<std::string> proxy = {};  // see network.h; empty by default
    // Information from the media's own run: no page is read again.
    std::optional<std::filesystem::path> info_json;
};

// The subtitle step after the media: only the subtitles, as files named
// RAW_SUBTITLES_STEM.<lang>.<srt|lrc> in the download folder.
std::vector<std::string> subtitle_arguments(const SubtitlePlan& plan);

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

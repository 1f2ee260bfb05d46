#pragma once
// The subtitle step of a download: a yt-dlp run of its own after the media,
// so that a failure (YouTube answers subtitle requests with 429 often)
// never costs the video. Its files are embedded into the MP4 or saved
// beside the media file under its free name ("Title (1).en.srt").

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/ytdlp/ytdlp_arguments.h"

namespace orvane::download {

struct SubtitleFile {
    std::string language;
    std::filesystem::path file;
};

struct SubtitleFetch {
    std::vector<SubtitleFile> files;  // in the order of the languages asked for
    std::string error;                // empty when every language came
};

// Runs yt-dlp for `plan` and collects what it wrote into its download
// folder. A language that yields no file is a failure, whatever came.
SubtitleFetch fetch_subtitles(const std::filesystem::path& ytdlp, const SubtitlePlan& plan,
                              const std::stop_token& stop);

// The FFmpeg arguments that copy `mp4` with the subtitles as mov_text
// tracks (tagged with their language) into `output`.
std::vector<std::string> embed_subtitle_arguments(const std::filesystem::path& mp4,
                                                  const std::vector<SubtitleFile>& subtitles,
                                                  const std::filesystem::path& output);

// Writes `output` by those arguments; what went wrong, or nullopt.
std::optional<std::string> embed_subtitles(const std::filesystem::path& ffmpeg, const std::filesystem::path& mp4,
                                           const std::vector<SubtitleFile>& subtitles,
                                           const std::filesystem::path& output, const std::stop_token& stop);

// The ISO 639-2 code an MP4 track is tagged with ("en-US" -> "eng"), or
// empty for a language not known here.
std::string mp4_language(std::string_view code);

// Seconds between subtitle requests: what yt-dlp's own gentle preset
// waits, for YouTube, which limits them; none elsewhere.
int subtitle_sleep_for(std::string_view url);

}  // namespace orvane::download

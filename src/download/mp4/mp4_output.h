#pragma once
// The FFmpeg step of a video download: the merged download becomes the MP4.
//
// The downloader merges straight into an MP4 where the streams allow it.
// When ffprobe finds that MP4 in H.264 (8-bit 4:2:0) with AAC sound or
// none, it is the result as it is. Otherwise a download in those codecs has
// its streams copied into an MP4, which takes a moment instead of a full
// encode; anything else, and a copy that fails or does not hold what it
// should, is re-encoded, and what the copy or the encode wrote is checked
// with ffprobe too. Without ffprobe nothing can be decided, so FFmpeg
// re-encodes.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "download/progress/progress.h"

namespace orvane::download {

struct Mp4Tools {
    std::filesystem::path ffmpeg;
    std::optional<std::filesystem::path> ffprobe;
};

enum class Mp4Method { as_downloaded, stream_copy, reencode };

struct Mp4Outcome {
    // What went wrong, for the error fragment; nullopt when the MP4 is
    // written. The caller says where the download was kept.
    std::optional<std::string> failure;
    Mp4Method method = Mp4Method::reencode;
};

// Called on the calling thread while FFmpeg runs, whenever its figures change.
using ConversionSink = std::function<void(const ConversionProgress&)>;

// Writes `final_file` from `raw_video` and removes `raw_video` once the MP4
// is there; on failure `raw_video` stays and no partial MP4 is left. A stop
// request ends the running FFmpeg or ffprobe, and nothing further starts.
[[nodiscard]] Mp4Outcome write_mp4(const std::filesystem::path& raw_video,
                                   const std::filesystem::path& final_file, const Mp4Tools& tools,
                                   const std::stop_token& stop, const ConversionSink& on_progress);

}  // namespace orvane::download

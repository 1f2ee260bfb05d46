#include "download/mp4/ffmpeg_arguments.h"

#include "platform/paths.h"

namespace orvane::download {

std::vector<std::string> reencode_arguments(const std::filesystem::path& raw_video,
                                            const std::filesystem::path& final_file) {
    return {"-y", "-i", platform::path_to_utf8(raw_video), "-c:v", "libx264", "-c:a", "aac",
            "-b:a", "192k", "-crf", "18", platform::path_to_utf8(final_file)};
}

std::vector<std::string> stream_copy_arguments(const std::filesystem::path& raw_video,
                                               const std::filesystem::path& final_file) {
    // "V" leaves attached pictures out, "?" allows a video without sound;
    // subtitles and attachments, which MP4 cannot hold, are not mapped.
    return {"-y", "-i", platform::path_to_utf8(raw_video), "-map", "0:V:0", "-map", "0:a:0?",
            "-c", "copy", "-movflags", "+faststart", platform::path_to_utf8(final_file)};
}

}  // namespace orvane::download

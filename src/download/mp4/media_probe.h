#pragma once
// What ffprobe says about a media file, and the two decisions taken from
// it: whether a download's streams can go into an MP4 as they are, and
// whether a written MP4 holds what it should.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

struct MediaStreams {
    // The first video stream that is not an attached picture (a cover).
    std::optional<std::string> video_codec;
    std::optional<std::string> video_pixel_format;
    // The first audio stream.
    std::optional<std::string> audio_codec;
    std::optional<double> duration;  // seconds, of the whole file
    // The video's transfer characteristic ("bt709", "smpte2084" for PQ,
    // "arib-std-b67" for HLG), when the file names one.
    std::optional<std::string> video_transfer;
};

// Arguments after the program name: the streams and the duration, as JSON.
std::vector<std::string> probe_arguments(const std::filesystem::path& file);

// ffprobe's JSON answer; nullopt when it is not one.
std::optional<MediaStreams> parse_probe_output(std::string_view json);

// H.264 in 8-bit 4:2:0, which every player decodes, with AAC sound or none.
bool can_copy_into_mp4(const MediaStreams& source);

// A picture in high dynamic range (PQ or HLG), which needs tone mapping to
// look right in 8-bit SDR.
bool is_hdr(const MediaStreams& source);

// What is wrong with an MP4 written from `source`, or nullopt when it holds
// H.264 in 8-bit 4:2:0, AAC where the source had sound, and the source's
// duration within half a second.
std::optional<std::string> mp4_fault(const MediaStreams& source, const MediaStreams& result);

// What keeps an MP4 that the downloader merged from being the result as it
// is, or nullopt: it must be what can_copy_into_mp4 takes, with a duration.
std::optional<std::string> merged_mp4_fault(const MediaStreams& merged);

// Runs ffprobe on `file`; nullopt when it cannot be run or cannot read it,
// or was stopped.
std::optional<MediaStreams> probe_media(const std::filesystem::path& ffprobe,
                                        const std::filesystem::path& file, const std::stop_token& stop);

}  // namespace orvane::download

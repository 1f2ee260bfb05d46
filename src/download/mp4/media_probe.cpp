/*
 * Asks ffprobe for a file's stream formats and duration as JSON, reduces the answer to a
 * MediaStreams value, and judges that value. probe_media runs the tool with probe_arguments and
 * passes the collected text to parse_probe_output. The copy, HDR and fault checks work on the
 * parsed value alone and start no process. Missing or oddly typed JSON members become nullopt
 * instead of errors, and a fault comes back as a phrase that fits into a longer message.
 */
#include "download/mp4/media_probe.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "platform/paths.h"
#include "text/decimal.h"
#include "tools/program_run.h"

namespace orvane::download {

namespace {

// How far a written file's duration may be from its source's.
constexpr double DURATION_TOLERANCE_SECONDS = 0.5;

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // The type is checked first because get<std::string>() throws on a member of another type.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// ffprobe writes numbers such as durations as JSON strings ("3.023000").
std::optional<double> seconds_member(const nlohmann::json& object, const char* key) {
    const auto text = text_member(object, key);
    if (!text) return std::nullopt;
    const auto value = text::read_decimal(*text);
    // A NaN has to be dropped here: the tolerance comparison in mp4_fault would be false for it,
    // and the duration would pass as matching.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

bool is_attached_picture(const nlohmann::json& stream) {
    const auto disposition = stream.find("disposition");
    if (disposition == stream.end() || !disposition->is_object()) return false;
    const auto flag = disposition->find("attached_pic");
    return flag != disposition->end() && flag->is_number_integer() && flag->get<int>() != 0;
}

}  // namespace

std::vector<std::string> probe_arguments(const std::filesystem::path& file) {
    // Every member that parse_probe_output reads must be named in this selection; one left out
    // would read back as nullopt there.
    return {"-v", "error",
            "-show_entries", "stream=codec_type,codec_name,pix_fmt,color_transfer:stream_disposition=attached_pic:format=duration",
            "-of", "json", "-i", platform::path_to_utf8(file)};
}

std::optional<MediaStreams> parse_probe_output(std::string_view json) {
    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so ends in nullopt below.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_array()) return std::nullopt;

    MediaStreams media;
    bool video_seen = false;
    bool audio_seen = false;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto type = text_member(stream, "codec_type");
        // A cover does not set video_seen, so a real video stream listed after it is still taken.
        if (type == "video" && !video_seen && !is_attached_picture(stream)) {
            video_seen = true;
            media.video_codec = text_member(stream, "codec_name").value_or("");
            media.video_pixel_format = text_member(stream, "pix_fmt");
            media.video_transfer = text_member(stream, "color_transfer");
        } else if (type == "audio" && !audio_seen) {
            audio_seen = true;
            // An unnamed codec is kept as an empty string, since nullopt means no sound at all:
            // can_copy_into_mp4 refuses the former and accepts the latter.
            media.audio_codec = text_member(stream, "codec_name").value_or("");
        }
    }
    const auto format = document.find("format");
    if (format != document.end() && format->is_object()) media.duration = seconds_member(*format, "duration");
    return media;
}

bool can_copy_into_mp4(const MediaStreams& source) {
    // An absent codec or pixel format compares unequal to the literal, so whatever ffprobe left
    // out rules the copy out.
    return source.video_codec == "h264" && source.video_pixel_format == "yuv420p" &&
           (!source.audio_codec || source.audio_codec == "aac");
}

bool is_hdr(const MediaStreams& source) {
    return source.video_transfer == "smpte2084" || source.video_transfer == "arib-std-b67";
}

std::optional<std::string> mp4_fault(const MediaStreams& source, const MediaStreams& result) {
    if (result.video_codec != "h264") return "its video is not H.264";
    if (result.video_pixel_format != "yuv420p") return "its video is not in 8-bit 4:2:0";
    if (source.audio_codec && result.audio_codec != "aac") return "its sound is not AAC";
    if (source.duration) {
        if (!result.duration) return "its duration is unknown";
        // For a source of 30.03 s, a result of 29.60 s passes (0.43 apart) and one of 29.50 s
        // fails (0.53 apart).
        if (std::abs(*result.duration - *source.duration) > DURATION_TOLERANCE_SECONDS) {
            return "its duration differs from the download's";
        }
    }
    return std::nullopt;
}

std::optional<std::string> merged_mp4_fault(const MediaStreams& merged) {
    if (merged.video_codec != "h264") return "its video is not H.264";
    if (merged.video_pixel_format != "yuv420p") return "its video is not in 8-bit 4:2:0";
    if (merged.audio_codec && merged.audio_codec != "aac") return "its sound is not AAC";
    // There is no source to compare with here, so the duration only has to be known and positive.
    if (!merged.duration || *merged.duration <= 0) return "its duration is unknown";
    return std::nullopt;
}

std::optional<MediaStreams> probe_media(const std::filesystem::path& ffprobe,
                                        const std::filesystem::path& file, const std::stop_token& stop) {
    std::string json;
    const auto outcome = tools::run_tool(
        ffprobe, probe_arguments(file), stop,
        [&](std::string_view line) {
            json.append(line);
            json.push_back('\n');
        },
        nullptr);
    // A failed run discards the collected text, even where it would parse.
    if (!outcome.started || outcome.exit_code != 0) return std::nullopt;
    return parse_probe_output(json);
}

}  // namespace orvane::download

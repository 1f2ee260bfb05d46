#include "download/mp4/mp4_output.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "download/mp4/ffmpeg_arguments.h"
#include "download/mp4/ffmpeg_status.h"
#include "download/mp4/media_probe.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "text/unicode.h"
#include "tools/program_run.h"

namespace orvane::download {

using platform::is_file;

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

void remove_file(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

struct FfmpegRun {
    platform::ProcessOutcome outcome;
    std::string last_line;  // FFmpeg's last words, which explain a failure
    [[nodiscard]] bool succeeded(const fs::path& output) const {
        return outcome.started && outcome.exit_code == 0 && is_file(output);
    }
};

// One FFmpeg run, its status output turned into progress as it comes.
FfmpegRun run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& arguments,
                     const fs::path& output, const std::stop_token& stop, const ConversionSink& on_progress) {
    ConversionMeter meter;
    on_progress(meter.progress());
    FfmpegRun run;
    run.outcome = tools::run_tool(
        ffmpeg, arguments, stop, nullptr,
        [&](std::string_view line) {
            if (meter.feed(line)) on_progress(meter.progress());
            const std::string_view trimmed = text::trim(line);
            if (!trimmed.empty()) run.last_line = std::string(trimmed);
        });
    if (run.succeeded(output)) {
        meter.finish();
        on_progress(meter.progress());
    }
    return run;
}

// What a stopped step says; the download's own stop request decides the reply.
constexpr const char* STOPPED = "FFmpeg was stopped";

std::string start_failure(const fs::path& ffmpeg, const FfmpegRun& run) {
    return "FFmpeg could not be started (" + utf8(ffmpeg) + "): " + run.outcome.start_error;
}

// What is wrong with the MP4 that a run wrote from `source`, or nullopt.
// Without the download's own figures (no ffprobe, or one that could not
// read the download) there is nothing to hold it to, and FFmpeg's own
// success is taken.
std::optional<std::string> written_fault(const Mp4Tools& tools, const std::optional<MediaStreams>& source,
                                         const fs::path& final_file, const std::stop_token& stop) {
    if (!tools.ffprobe || !source) return std::nullopt;
    const auto result = probe_media(*tools.ffprobe, final_file, stop);
    if (!result) return std::string("ffprobe cannot read it");
    return mp4_fault(*source, *result);
}

// Whether this FFmpeg has the filters that tone mapping needs. Asked only
// for an HDR source; a build without them still writes a playable MP4,
// only with paler colours.
bool can_tone_map(const fs::path& ffmpeg, const std::stop_token& stop) {
    std::string listing;
    const auto outcome = tools::run_tool(
        ffmpeg, filter_list_arguments(), stop,
        [&](std::string_view line) {
            listing.append(line);
            listing.push_back('\n');
        },
        nullptr);
    if (!outcome.started || outcome.exit_code != 0) return false;
    return std::all_of(std::begin(TONE_MAP_FILTERS), std::end(TONE_MAP_FILTERS),
                       [&](const char* filter) { return lists_filter(listing, filter); });
}

bool rename_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

}  // namespace

Mp4Outcome write_mp4(const fs::path& raw_video, const fs::path& final_file, const Mp4Tools& tools,
                     const std::stop_token& stop, const ConversionSink& on_progress) {
    const std::optional<MediaStreams> source =
        tools.ffprobe ? probe_media(*tools.ffprobe, raw_video, stop) : std::nullopt;
    if (stop.stop_requested()) return {STOPPED, Mp4Method::reencode};
    // The downloader merged straight into an MP4 that every player takes:
    // that file is the result.
    if (source && raw_video.extension() == ".mp4" && !merged_mp4_fault(*source) &&
        rename_file(raw_video, final_file)) {
        return {std::nullopt, Mp4Method::as_downloaded};
    }
    if (source && can_copy_into_mp4(*source)) {
        const FfmpegRun copy = run_ffmpeg(tools.ffmpeg, stream_copy_arguments(raw_video, final_file), final_file,
                                          stop, on_progress);
        if (!copy.outcome.started) return {start_failure(tools.ffmpeg, copy), Mp4Method::stream_copy};
        if (copy.succeeded(final_file) && !written_fault(tools, source, final_file, stop)) {
            remove_file(raw_video);
            return {std::nullopt, Mp4Method::stream_copy};
        }
        remove_file(final_file);
        if (stop.stop_requested()) return {STOPPED, Mp4Method::stream_copy};
        // A copy that failed is no reason to give up: the re-encode starts afresh.
    }

    const bool tone_map = source && is_hdr(*source) && can_tone_map(tools.ffmpeg, stop);
    if (stop.stop_requested()) return {STOPPED, Mp4Method::reencode};
    const FfmpegRun encode = run_ffmpeg(tools.ffmpeg, reencode_arguments(raw_video, final_file, tone_map),
                                        final_file, stop, on_progress);
    if (!encode.outcome.started) return {start_failure(tools.ffmpeg, encode), Mp4Method::reencode};
    if (!encode.succeeded(final_file)) {
        remove_file(final_file);  // a partial MP4 is of no use
        if (encode.outcome.stopped) return {STOPPED, Mp4Method::reencode};
        const std::string how = encode.outcome.signal != 0
                                    ? "stopped by signal " + std::to_string(encode.outcome.signal)
                                    : "exit status " + std::to_string(encode.outcome.exit_code);
        return {"FFmpeg could not convert the video (" + how + "): " + encode.last_line, Mp4Method::reencode};
    }
    if (const auto fault = written_fault(tools, source, final_file, stop)) {
        remove_file(final_file);
        if (stop.stop_requested()) return {STOPPED, Mp4Method::reencode};
        return {"FFmpeg's MP4 failed its check: " + *fault, Mp4Method::reencode};
    }
    remove_file(raw_video);
    return {std::nullopt, Mp4Method::reencode};
}

}  // namespace orvane::download

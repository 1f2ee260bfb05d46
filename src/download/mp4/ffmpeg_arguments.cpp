#include "download/mp4/ffmpeg_arguments.h"

#include "platform/paths.h"

namespace orvane::download {

namespace {

// PQ or HLG to linear light, Hable's curve in floating point, then BT.709
// primaries, transfer and matrix in TV range, and 8-bit 4:2:0.
const char* const TONE_MAP_CHAIN =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

}  // namespace

std::vector<std::string> reencode_arguments(const std::filesystem::path& raw_video,
                                            const std::filesystem::path& final_file, bool tone_map) {
    std::vector<std::string> args = {"-y", "-i", platform::path_to_utf8(raw_video), "-c:v", "libx264",
                                     "-profile:v", "high", "-pix_fmt", "yuv420p"};
    if (tone_map) {
        args.insert(args.end(), {"-vf", TONE_MAP_CHAIN, "-color_primaries", "bt709", "-color_trc", "bt709",
                                 "-colorspace", "bt709"});
    }
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k", "-crf", "18", platform::path_to_utf8(final_file)});
    return args;
}

std::vector<std::string> filter_list_arguments() { return {"-hide_banner", "-filters"}; }

bool lists_filter(std::string_view listing, std::string_view filter) {
    // Lines read " .SC zscale            V->V       Apply resizing, ...": flags, then the name.
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        const auto flags = line.find_first_not_of(' ');
        if (flags == std::string_view::npos) continue;
        const auto gap = line.find(' ', flags);
        if (gap == std::string_view::npos) continue;
        const auto name = line.find_first_not_of(' ', gap);
        if (name == std::string_view::npos) continue;
        const auto name_end = line.find(' ', name);
        if (line.substr(name, name_end == std::string_view::npos ? std::string_view::npos : name_end - name) ==
            filter) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> stream_copy_arguments(const std::filesystem::path& raw_video,
                                               const std::filesystem::path& final_file) {
    // "V" leaves attached pictures out, "?" allows a video without sound;
    // subtitles and attachments, which MP4 cannot hold, are not mapped.
    return {"-y", "-i", platform::path_to_utf8(raw_video), "-map", "0:V:0", "-map", "0:a:0?",
            "-c", "copy", "-movflags", "+faststart", platform::path_to_utf8(final_file)};
}

}  // namespace orvane::download

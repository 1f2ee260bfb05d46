#include "download/ytdlp/ytdlp_arguments.h"

#include "download/ytdlp/ytdlp_output.h"
#include "platform/paths.h"

namespace orvane::download {

namespace {

// A folder inside an output template: '%' starts a field there.
std::string template_folder(const std::filesystem::path& dir) {
    std::string escaped;
    for (const char c : platform::path_to_utf8(dir)) {
        if (c == '%') escaped += '%';
        escaped += c;
    }
    return escaped;
}

std::string output_template(const std::filesystem::path& dir, const std::string& name) {
    const std::string folder = template_folder(dir);
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const bool ends_with_separator = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    return folder + (ends_with_separator ? "" : separator) + name;
}

// yt-dlp writes in the console's code page unless told otherwise; on Windows
// that is an OEM or ANSI page, and titles in other scripts would arrive as
// question marks. Our side reads its output as UTF-8.
const char* const OUTPUT_ENCODING = "utf-8";

// No site settings and no User-Agent of our own: yt-dlp keeps its YouTube
// player clients and its browser-like User-Agent current release by
// release, and a fixed header would replace the latter on every request
// whose client names none (the web client's, its pages, the media itself).

// Title, date, the page's address and, for video, chapters, written by
// yt-dlp's metadata step. The artist is the uploader without the " - Topic"
// of YouTube's music channels, the date in ISO form (yt-dlp's own
// "20240101" reads as the year alone in an MP3). Where the item has no
// uploader or date, yt-dlp's own choice stays.
const char* const ARTIST_FROM_UPLOADER = "%(uploader|)s:^(?P<meta_artist>.+?)(?: - Topic)?$";
const char* const ISO_DATE = "%(upload_date>%Y-%m-%d|)s:^(?P<meta_date>.+)$";

void add_tag_arguments(std::vector<std::string>& args) {
    args.insert(args.end(),
                {"--embed-metadata", "--parse-metadata", ARTIST_FROM_UPLOADER, "--parse-metadata", ISO_DATE});
}

}  // namespace

std::string video_format_sort(const std::string& quality) {
    // yt-dlp's "res" is the smaller side, so a vertical 1080x1920 video is
    // "1080p" too. Size comes first: a codec is never preferred over a larger picture.
    const std::string codecs = ",vcodec:h264,acodec:aac";
    if (quality == "best") return "res" + codecs;
    return "res:" + quality + codecs;
}

std::vector<std::string> download_arguments(const DownloadPlan& plan) {
    std::vector<std::string> args = {
        "--ignore-config", "--encoding", OUTPUT_ENCODING, "--no-colors", "-q", "--progress", "--newline",
        "--progress-template", "download:" + std::string(PROGRESS_MARKER) + "%(progress)j",
    };
    if (plan.ffmpeg_location) {
        args.push_back("--ffmpeg-location");
        args.push_back(platform::path_to_utf8(*plan.ffmpeg_location));
    }
    if (plan.js_runtimes) args.insert(args.end(), {"--js-runtimes", *plan.js_runtimes});
    args.insert(args.end(), {
        "-i", "--socket-timeout", "10", "--no-playlist",
        // A live stream would never end: yt-dlp skips it, and the status
        // printed before that decision says why nothing came.
        "--print", "pre_process:" + std::string(LIVE_STATUS_MARKER) + "%(live_status)s",
        "--match-filters", "!is_live",
        "--print", "after_move:" + std::string(ITEM_MARKER) + "%(.{title,filepath})j",
        // A file gets the time it was written, not the server's Last-Modified.
        "--no-mtime",
    });
    args.insert(args.end(), plan.cookies.begin(), plan.cookies.end());
    args.insert(args.end(), plan.network.begin(), plan.network.end());
    if (plan.audio) {
        args.insert(args.end(), {
            "-o", output_template(plan.download_dir, std::string(RAW_AUDIO_STEM) + ".%(ext)s"),
            "-f", "bestaudio/best",
            "-x", "--audio-format", "mp3", "--audio-quality", "192",
        });
        add_tag_arguments(args);
        if (plan.embed_art) {
            // A centred square: the cover step copies the audio and re-encodes
            // only the picture, which a crop filter needs; at MJPEG's second
            // best quality, close to the source (FFmpeg's default blurs it).
            args.insert(args.end(), {
                "--embed-thumbnail",
                "--ppa", R"arg(EmbedThumbnail+ffmpeg_o:-c:v mjpeg -q:v 2 -vf "crop=min(iw\,ih):min(iw\,ih)")arg",
            });
        }
    } else {
        // Streams that fit an MP4 are merged straight into one, with the
        // index in front for playing while it loads; others into MKV, which
        // takes any codec, for the MP4 step to convert.
        args.insert(args.end(), {
            "-o", output_template(plan.download_dir, std::string(RAW_VIDEO_STEM) + ".%(ext)s"),
            "--merge-output-format", "mp4/mkv",
            "--ppa", "Merger+ffmpeg_o:-movflags +faststart",
            "-f", "bestvideo+bestaudio/best",
            "-S", video_format_sort(plan.quality),
        });
        add_tag_arguments(args);
    }
    if (plan.info_json) {
        args.insert(args.end(), {"--load-info-json", platform::path_to_utf8(*plan.info_json)});
        return args;
    }
    args.push_back("--");
    args.push_back(plan.url);
    return args;
}

std::vector<std::string> preview_arguments(
    const std::string& url, const std::optional<std::filesystem::path>& ffmpeg_location,
    const std::optional<std::string>& js_runtimes, const std::vector<std::string>& cookies,
    const std::vector<std::string>& network) {
    std::vector<std::string> args = {"--ignore-config", "--encoding", OUTPUT_ENCODING, "--no-colors", "-q",
                                     "--no-playlist"};
    if (ffmpeg_location) {
        args.push_back("--ffmpeg-location");
        args.push_back(platform::path_to_utf8(*ffmpeg_location));
    }
    if (js_runtimes) args.insert(args.end(), {"--js-runtimes", *js_runtimes});
    args.insert(args.end(), cookies.begin(), cookies.end());
    args.insert(args.end(), network.begin(), network.end());
    args.insert(args.end(), {
        "-O", std::string(ITEM_MARKER) + "%(.{title,thumbnail})j",
        "--", url,
    });
    return args;
}

std::vector<std::string> lookup_arguments(const std::string& url, const std::filesystem::path& info_json_stem,
                                          const std::optional<std::filesystem::path>& ffmpeg_location,
                                          const std::optional<std::string>& js_runtimes,
                                          const std::vector<std::string>& cookies,
                                          const std::vector<std::string>& network) {
    std::vector<std::string> args = {"--ignore-config", "--encoding", OUTPUT_ENCODING, "--no-colors", "-q",
                                     "--no-playlist", "--socket-timeout", "10"};
    if (ffmpeg_location) {
        args.push_back("--ffmpeg-location");
        args.push_back(platform::path_to_utf8(*ffmpeg_location));
    }
    if (js_runtimes) args.insert(args.end(), {"--js-runtimes", *js_runtimes});
    args.insert(args.end(), cookies.begin(), cookies.end());
    args.insert(args.end(), network.begin(), network.end());
    args.insert(args.end(), {
        // --print alone would only simulate, and simulating writes no information file.
        "--skip-download", "--no-simulate", "--write-info-json",
        "-o", "infojson:" + template_folder(info_json_stem),
        "-O", std::string(ITEM_MARKER) + "%(.{title,thumbnail,duration})j",
        "--", url,
    });
    return args;
}

std::vector<std::string> playlist_arguments(const std::string& url, const std::optional<std::string>& js_runtimes,
                                            const std::vector<std::string>& cookies,
                                          const std::vector<std::string>& network) {
    std::vector<std::string> args = {"--ignore-config", "--encoding", OUTPUT_ENCODING, "--no-colors", "-q",
                                     "--socket-timeout", "10"};
    if (js_runtimes) args.insert(args.end(), {"--js-runtimes", *js_runtimes});
    args.insert(args.end(), cookies.begin(), cookies.end());
    args.insert(args.end(), network.begin(), network.end());
    args.insert(args.end(), {
        "--flat-playlist", "-J",
        "--", url,
    });
    return args;
}

}  // namespace orvane::download

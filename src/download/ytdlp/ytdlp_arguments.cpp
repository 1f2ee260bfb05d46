#include "download/ytdlp/ytdlp_arguments.h"

#include "download/ytdlp/ytdlp_output.h"
#include "platform/paths.h"
#include "text/json_writer.h"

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

std::string item_fields(const DownloadPlan& plan) {
    const bool named = plan.choices.name_template != "title" || plan.original_audio;
    return named ? NAMED_ITEM_FIELDS : "%(.{title,filepath})j";
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list) out += (out.empty() ? "" : ",") + item;
    return out;
}

std::string seconds_text(const std::string& typed, const char* fallback) {
    const auto seconds = parse_time(typed);
    return seconds ? text::json_double(*seconds) : fallback;
}

// What the choices add; nothing at all when each is at its default.
void add_choice_arguments(const DownloadPlan& plan, std::vector<std::string>& args) {
    const DownloadChoices& choices = plan.choices;
    if (choices.sponsorblock != "off") {
        const std::vector<std::string> all(std::begin(SPONSORBLOCK_CATEGORIES), std::end(SPONSORBLOCK_CATEGORIES));
        const std::string categories =
            joined(choices.sponsorblock_categories.empty() ? all : choices.sponsorblock_categories);
        args.insert(args.end(), {choices.sponsorblock == "remove" ? "--sponsorblock-remove" : "--sponsorblock-mark",
                                 categories});
        if (plan.sponsorblock_api) args.insert(args.end(), {"--sponsorblock-api", *plan.sponsorblock_api});
    }
    if (choices.has_section()) {
        // Seconds as numbers: what was typed never reaches yt-dlp.
        std::string start = seconds_text(choices.section_start, "0");
        if (start.ends_with(".0")) start.resize(start.size() - 2);
        std::string end = seconds_text(choices.section_end, "inf");
        if (end.ends_with(".0")) end.resize(end.size() - 2);
        args.insert(args.end(), {"--download-sections", "*" + start + "-" + end});
    }
    if (choices.exact_cuts && (choices.has_section() || choices.sponsorblock == "remove")) {
        args.push_back("--force-keyframes-at-cuts");
    }
    if (!choices.subtitles.empty()) {
        // Kept for the subtitle step after the media.
        args.insert(args.end(), {"--write-info-json", "-o",
                                 "infojson:" + output_template(plan.download_dir, RAW_INFO_STEM)});
    }
}

}  // namespace

std::vector<std::string> cover_arguments(const std::filesystem::path& audio, const std::filesystem::path& cover,
                                         const std::filesystem::path& output) {
    return {"-y", "-i", platform::path_to_utf8(audio), "-i", platform::path_to_utf8(cover),
            "-map", "0:a", "-map", "1:v", "-c:a", "copy", "-c:v", "mjpeg",
            "-vf", "crop=min(iw\\,ih):min(iw\\,ih)", "-disposition:v:0", "attached_pic",
            platform::path_to_utf8(output)};
}

std::vector<std::string> subtitle_arguments(const SubtitlePlan& plan) {
    std::vector<std::string> args = {"--ignore-config", "--encoding", OUTPUT_ENCODING, "--no-colors", "-q",
                                     "--no-playlist", "--socket-timeout", "10"};
    if (plan.ffmpeg_location) {
        args.push_back("--ffmpeg-location");
        args.push_back(platform::path_to_utf8(*plan.ffmpeg_location));
    }
    if (plan.js_runtimes) args.insert(args.end(), {"--js-runtimes", *plan.js_runtimes});
    args.insert(args.end(), plan.cookies.begin(), plan.cookies.end());
    args.insert(args.end(), plan.proxy.begin(), plan.proxy.end());
    // The uploader's track where there is one, else the automatic one.
    args.insert(args.end(), {"--skip-download", "--write-subs", "--write-auto-subs", "--sub-langs",
                             joined(plan.languages), "--convert-subs", plan.convert_to});
    if (plan.sleep_seconds > 0) args.insert(args.end(), {"--sleep-subtitles", std::to_string(plan.sleep_seconds)});
    args.insert(args.end(),
                {"-o", output_template(plan.download_dir, std::string(RAW_SUBTITLES_STEM) + ".%(ext)s")});
    if (plan.info_json) {
        args.insert(args.end(), {"--load-info-json", platform::path_to_utf8(*plan.info_json)});
        return args;
    }
    args.insert(args.end(), {"--", plan.url});
    return args;
}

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
        // The network part is over: the queue may start the next download.
        "--print", "post_process:" + std::string(POST_PROCESSING_MARKER),
        "--print", "after_move:" + std::string(ITEM_MARKER) + item_fields(plan),
        // A file gets the time it was written, not the server's Last-Modified.
        "--no-mtime",
    });
    args.insert(args.end(), plan.cookies.begin(), plan.cookies.end());
    args.insert(args.end(), plan.network.begin(), plan.network.end());
    if (plan.audio || plan.original_audio) {
        args.insert(args.end(), {
            "-o", output_template(plan.download_dir, std::string(RAW_AUDIO_STEM) + ".%(ext)s"),
            "-f", "bestaudio/best",
        });
        if (plan.original_audio) {
            // "best" keeps the stream as it is (AAC as .m4a, Opus as .opus).
            args.insert(args.end(), {"-x", "--audio-format", "best"});
        } else {
            args.insert(args.end(),
                        {"-x", "--audio-format", "mp3", "--audio-quality", std::to_string(plan.choices.mp3_bitrate)});
        }
        add_tag_arguments(args);
        if (plan.embed_art && plan.original_audio) {
            // The cover goes in by our own step (see COVER_ARGUMENTS): yt-dlp
            // 2023.03.04 puts an m4a's in uncropped, and a current yt-dlp
            // without mutagen fails an Opus file's.
            args.insert(args.end(), {"--write-thumbnail", "--convert-thumbnails", "jpg", "-o",
                                     "thumbnail:" + output_template(plan.download_dir, RAW_COVER_STEM)});
        } else if (plan.embed_art) {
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
    add_choice_arguments(plan, args);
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
        // The subtitle tracks too, for the form to offer.
        "-O", std::string(ITEM_MARKER) + "%(.{title,thumbnail,subtitles,automatic_captions})j",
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

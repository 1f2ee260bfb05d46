/*
 * Fetches subtitles with a separate yt-dlp run and copies them into an MP4 with FFmpeg.
 * fetch_subtitles() judges the run by the files it finds on disk as well as by the exit code, and
 * its list of files is what embed_subtitles() takes as input. The position in that list ties
 * everything together: it decides the FFmpeg input number, the mapping and the language tag of
 * each track. Failures come back as text for the user, not as exceptions of their own.
 */
#include "download/jobs/subtitles.h"

#include <algorithm>

#include "download/ytdlp/downloader.h"
#include "platform/paths.h"
#include "text/ascii_case.h"
#include "text/unicode.h"
#include "tools/program_run.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

std::string language_list(const std::vector<std::string>& languages) {
    std::string out;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        // The last name is joined with "and", the others with commas: en, de, fr becomes "en, de
        // and fr". A single name gets no separator.
        if (i) out += i + 1 == languages.size() ? " and " : ", ";
        out += languages[i];
    }
    return out;
}

}  // namespace

SubtitleFetch fetch_subtitles(const fs::path& ytdlp, const SubtitlePlan& plan, const std::stop_token& stop) {
    SubtitleFetch fetch;
    const DownloaderRun run = run_downloader(ytdlp, subtitle_arguments(plan), nullptr, stop);
    if (!run.started) {
        fetch.error = "yt-dlp could not be started for the subtitles (" + utf8(ytdlp) + "): " + run.start_error;
        return fetch;
    }
    std::vector<std::string> missing;
    const std::string ext = "." + plan.convert_to;
    for (const std::string& language : plan.languages) {
        // One file is expected per language, named stem, language, extension: for "en" and
        // convert_to "srt" the name ends in ".en.srt". The language must be spelled as in the
        // plan, or the file counts as missing.
        const fs::path file =
            plan.download_dir / platform::path_from_utf8(std::string(RAW_SUBTITLES_STEM) + "." + language + ext);
        if (platform::is_file(file)) {
            fetch.files.push_back({language, file});
        } else {
            missing.push_back(language);
        }
    }
    // Success needs both every file and exit code 0. Otherwise the files that did come are still
    // returned, next to the error.
    if (missing.empty() && run.exit_code == 0) return fetch;
    // yt-dlp's own message comes first, since it can give the real cause where the missing files
    // only show the effect.
    if (run.last_error) {
        fetch.error = *run.last_error;
    } else if (!missing.empty()) {
        fetch.error = "The video has no subtitles in " + language_list(missing) + ".";
    } else {
        fetch.error = "yt-dlp reported a failure while fetching the subtitles.";
    }
    return fetch;
}

std::vector<std::string> embed_subtitle_arguments(const fs::path& mp4, const std::vector<SubtitleFile>& subtitles,
                                                  const fs::path& output) {
    std::vector<std::string> args = {"-y", "-i", utf8(mp4)};
    // The MP4 is input 0, so subtitles[i] becomes input i + 1. The -map loop below relies on this
    // order: two subtitles give "1:0" and "2:0".
    for (const auto& subtitle : subtitles) args.insert(args.end(), {"-i", utf8(subtitle.file)});
    args.insert(args.end(), {"-map", "0"});
    for (std::size_t i = 0; i < subtitles.size(); ++i) args.insert(args.end(), {"-map", std::to_string(i + 1) + ":0"});
    // The later, narrower -c:s overrides the copy for subtitle streams only; video and audio are
    // not encoded again.
    args.insert(args.end(), {"-c", "copy", "-c:s", "mov_text"});
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const std::string language = mp4_language(subtitles[i].language);
        // The index counts the output's subtitle tracks, not its inputs, so it fits subtitles[i]
        // when the MP4 brings no subtitle track of its own. An unknown language is left untagged.
        if (!language.empty()) args.insert(args.end(), {"-metadata:s:s:" + std::to_string(i), "language=" + language});
    }
    args.insert(args.end(), {"-movflags", "+faststart", utf8(output)});
    return args;
}

std::optional<std::string> embed_subtitles(const fs::path& ffmpeg, const fs::path& mp4,
                                           const std::vector<SubtitleFile>& subtitles, const fs::path& output,
                                           const std::stop_token& stop) {
    std::string last_line;
    const auto outcome = tools::run_tool(ffmpeg, embed_subtitle_arguments(mp4, subtitles, output), stop, nullptr,
                                         [&](std::string_view line) {
                                             const std::string_view trimmed = text::trim(line);
                                             // Blank lines are passed over, so the error below
                                             // ends with the last thing FFmpeg really said.
                                             if (!trimmed.empty()) last_line = std::string(trimmed);
                                         });
    if (outcome.started && outcome.exit_code == 0 && platform::is_file(output)) return std::nullopt;
    std::error_code ec;
    // A half-written output must not be taken for a result. Since it is deleted here, output must
    // never be the same path as mp4.
    fs::remove(output, ec);
    if (!outcome.started) return "FFmpeg could not be started: " + outcome.start_error;
    return "FFmpeg could not add the subtitles to the MP4" + (last_line.empty() ? std::string() : ": " + last_line);
}

std::string mp4_language(std::string_view code) {
    static constexpr std::pair<std::string_view, std::string_view> KNOWN[] = {
        {"ar", "ara"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"es", "spa"},
        {"fi", "fin"}, {"fr", "fra"}, {"he", "heb"}, {"hi", "hin"}, {"hu", "hun"}, {"id", "ind"}, {"it", "ita"},
        {"ja", "jpn"}, {"ko", "kor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
        {"ru", "rus"}, {"sv", "swe"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "zho"},
    };
    std::string base;
    // Only the part before the first "-" or "_" counts, in lower case: "pt-BR" becomes "pt" and
    // then "por".
    for (const char c : code.substr(0, code.find_first_of("-_"))) base += text::ascii_lower(c);
    // Three letters are taken as a finished code without a lookup, so "fil" stays "fil".
    if (base.size() == 3) return base;
    for (const auto& [two, three] : KNOWN) {
        if (base == two) return std::string(three);
    }
    return {};
}

int subtitle_sleep_for(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view host = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#:"));
    std::string lower;
    for (const char c : host) lower += text::ascii_lower(c);
    for (const std::string_view youtube : {"youtube.com", "youtu.be", "youtube-nocookie.com"}) {
        if (lower == youtube || lower.ends_with("." + std::string(youtube))) return 5;
    }
    return 0;
}

}  // namespace orvane::download

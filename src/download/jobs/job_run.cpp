/*
 * Carries out one download from the submitted form to the file in its destination. download()
 * opens the job's work folder and calls run_download(), which finds the tools, builds the plan,
 * runs yt-dlp and hands the result to finish_audio() or finish_video(), then adds cover, subtitles
 * and chapters. Everything is made in the work folder, and nothing is moved out before
 * job.finish() has ruled out a cancel. Failures travel as DownloadFailure, which may name a file
 * worth keeping, and become an outcome in download(). retry_subtitles() is a separate path that
 * fetches subtitles for a file already saved.
 */
#include "download/jobs/job_run.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "download/jobs/file_names.h"
#include "download/jobs/chapters.h"
#include "download/jobs/replies.h"
#include "download/jobs/subtitles.h"
#include "download/jobs/work_folder.h"
#include "download/mp4/mp4_output.h"
#include "download/progress/progress.h"
#include "download/ytdlp/cookies.h"
#include "download/ytdlp/downloader.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/network.h"
#include "download/ytdlp/preview.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/paths.h"
#include "platform/tool_files.h"
#include "settings/settings.h"
#include "text/ascii_case.h"
#include "text/json_writer.h"
#include "tools/program_run.h"
#include "tools/tool_lookup.h"
#include "tools/tool_manager.h"

namespace orvane::download {

using platform::is_file;

namespace fs = std::filesystem;

namespace {

using tools::find_tool;
using tools::missing_tool_message;
using tools::Tool;
using tools::tool_environment;
using tools::ToolManager;

// A failure that becomes the error fragment with this description. What the
// download had made so far goes with its folder, except `keep`: a file in
// that folder that is moved into the destination as "keep_stem" with its own
// ending, and whose place the description then names between `kept_intro`
// and `kept_outro`.
struct DownloadFailure : std::runtime_error {
    // Leaves `keep` empty, which tells failure_outcome() that there is nothing to move out.
    explicit DownloadFailure(const std::string& message) : std::runtime_error(message) {}
    DownloadFailure(const std::string& message, fs::path kept_file, std::string stem, std::string intro,
                    std::string outro = {})
        : std::runtime_error(message),
          keep(std::move(kept_file)),
          keep_stem(std::move(stem)),
          kept_intro(std::move(intro)),
          kept_outro(std::move(outro)) {}
    // Must still lie in the work folder when the failure is caught, because failure_outcome()
    // moves it from there.
    fs::path keep;
    std::string keep_stem;
    std::string kept_intro;
    std::string kept_outro;
};

// A finished download: `file` in the work folder, to be named "stem.ext".
struct Produced {
    fs::path file;
    std::string stem;
    // Holds its dot, as in ".m4a", since the name is built by plain joining. A value without the
    // dot would give "Songm4a".
    std::string ext;
    std::string title;  // as yt-dlp gave it
    std::vector<SubtitleFile> sidecars;  // to go beside the file, under its name
    // Missing subtitles do not fail the download. The flag and its text travel with the finished
    // file into the outcome.
    bool subtitles_failed = false;
    std::string subtitles_error;
    std::string audio_detail;
    fs::path chapters_folder = {};  // the chapters, split, in the work folder
};

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

// The original audio's cover, as a centred square, where the container
// takes one (m4a); an Opus or other file stays as it came. A cover that
// cannot be added leaves the audio as it is: it is the download.
void add_cover(const tools::Tool& ffmpeg, const WorkFolder& files, Produced& produced, const std::stop_token& stop) {
    // The cover is looked for under a fixed name in the work folder, and its absence is no error.
    const fs::path cover = files.path() / (std::string(RAW_COVER_STEM) + ".jpg");
    if (produced.ext != ".m4a" || !is_file(cover)) return;
    // Written to a second file because FFmpeg cannot read and write the same one. The audio is
    // replaced only once the new file is complete.
    const fs::path with_cover = files.path() / "temp_with_cover.m4a";
    const auto outcome = tools::run_tool(ffmpeg.path, cover_arguments(produced.file, cover, with_cover), stop,
                                         nullptr, nullptr);
    std::error_code ec;
    // Both are needed: a run that failed or was stopped can leave a partial file behind, and that
    // must not replace the good audio.
    if (outcome.exit_code == 0 && is_file(with_cover)) {
        fs::rename(with_cover, produced.file, ec);
    } else {
        fs::remove(with_cover, ec);
    }
}

// Tests point yt-dlp at a stand-in of SponsorBlock's server on this machine;
// nothing else is taken.
std::optional<std::string> sponsorblock_test_api() {
    // The value must start with the loopback address and a port, and hold no slash after the
    // scheme's seven characters, so a path or a trailing slash makes it count as not set.
    const char* value = std::getenv("ORVANE_TEST_SPONSORBLOCK_API");
    if (value == nullptr) return std::nullopt;
    const std::string_view address = value;
    const bool local = address.starts_with("http://127.0.0.1:") &&
                       address.find('/', std::string_view("http://").size()) == std::string_view::npos;
    if (!local) return std::nullopt;
    return std::string(address);
}

// The length in seconds, or nothing when it is not known. A file that cannot be opened reads as
// empty text, which parses to a discarded value and ends the same way.
std::optional<double> info_duration(const std::optional<fs::path>& info_json) {
    if (!info_json) return std::nullopt;
    std::ifstream in(*info_json, std::ios::binary);
    const auto info = nlohmann::json::parse(std::istreambuf_iterator<char>(in), {}, nullptr, false);
    if (!info.is_object()) return std::nullopt;
    const auto it = info.find("duration");
    if (it == info.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// "M4A · AAC 129 kbit/s": what ffprobe finds in the saved audio, else what
// the item line tells.
std::string audio_detail(const nlohmann::json& item, const fs::path& file, const std::stop_token& stop) {
    // ".m4a" becomes "M4A": the dot goes first, then the letters are raised.
    std::string ext = utf8(file.extension());
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = text::ascii_upper(c);
    std::string codec;
    std::optional<double> kbits;
    if (const auto ffprobe = find_tool("ffprobe")) {
        std::string json;
        // Only the first audio stream is asked for, along with the rate of the whole file as a
        // second choice. The output is collected into one text and parsed at the end.
        const auto probed = tools::run_tool(
            ffprobe->path,
            {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,bit_rate:format=bit_rate",
             "-of", "json", "-i", utf8(file)},
            stop, [&](std::string_view line) { json.append(line); }, nullptr);
        const auto answer = nlohmann::json::parse(json, nullptr, false);
        if (probed.exit_code == 0 && answer.is_object()) {
            // ffprobe writes the rate as text in bits per second: "129000" gives 129. The number
            // must fill the whole text, so a value such as "N/A" counts as unknown and not as
            // zero.
            const auto rate = [](const nlohmann::json& object) -> std::optional<double> {
                const auto it = object.find("bit_rate");
                if (it == object.end() || !it->is_string()) return std::nullopt;
                const std::string text = it->get<std::string>();
                double bits = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits);
                if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
                return bits / 1000;
            };
            if (const auto streams = answer.find("streams"); streams != answer.end() && streams->is_array() &&
                                                               !streams->empty() && (*streams)[0].is_object()) {
                const auto& stream = (*streams)[0];
                if (const auto name = stream.find("codec_name"); name != stream.end() && name->is_string()) {
                    codec = name->get<std::string>();
                }
                kbits = rate(stream);
            }
            // Some containers give no rate per stream. The rate of the whole file then stands in,
            // which for audio alone is close.
            if (!kbits) {
                if (const auto format = answer.find("format"); format != answer.end() && format->is_object()) {
                    kbits = rate(*format);
                }
            }
        }
    }
    // Codec and rate fall back separately, so a codec found by ffprobe can stand beside a rate
    // taken from yt-dlp's item.
    if (codec.empty()) {
        if (const auto it = item.find("acodec"); it != item.end() && it->is_string()) codec = it->get<std::string>();
    }
    if (!kbits) {
        if (const auto abr = item.find("abr"); abr != item.end() && abr->is_number()) kbits = abr->get<double>();
    }
    // yt-dlp gives codecs with their profile: "mp4a.40.2" is cut to "mp4a" and then shown as
    // "AAC". Without a dot the whole text is taken.
    const std::string base = codec.substr(0, codec.find('.'));
    const std::pair<const char*, const char*> names[] = {{"mp4a", "AAC"}, {"aac", "AAC"},     {"opus", "Opus"},
                                                         {"vorbis", "Vorbis"}, {"mp3", "MP3"}, {"flac", "FLAC"}};
    std::string shown = base;
    for (const auto& [name, plain] : names) {
        if (base == name) shown = plain;
    }
    std::string detail = ext;
    // yt-dlp writes "none" for a missing codec, which is no name to show. The two escaped bytes
    // are a middle dot in UTF-8.
    if (!shown.empty() && shown != "none") detail += " \xC2\xB7 " + shown;
    // Rounded to the nearest whole number: 128.6 is shown as 129. A rate of zero is left out.
    if (kbits && *kbits > 0) detail += " " + std::to_string(std::lround(*kbits)) + " kbit/s";
    return detail;
}

// Python-like printed form of a JSON value, for titles that are not text.
std::string printed_form(const nlohmann::json& value) {
    // Text is returned as it is, without the quotes dump() would add.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return text::json_double(value.get<double>());
    return value.dump();
}

// An empty path means that the item names no file. Callers test for that before they touch the
// disk.
fs::path item_filepath(const nlohmann::json& item) {
    const auto it = item.find("filepath");
    if (it == item.end() || !it->is_string()) return {};
    return platform::path_from_utf8(it->get<std::string>());
}

std::string downloader_failure(const ToolManager& tools, const DownloaderRun& run, const char* fallback) {
    // The fallback is used only when yt-dlp left no error of its own; warnings and update hint are
    // then not added either.
    if (!run.last_error) return fallback;
    // The warnings that say why formats went missing explain the error.
    std::string description = *run.last_error;
    for (const std::string& warning : run.runtime_warnings) description += "\n" + warning;
    // yt-dlp's own error from an old copy is most often fixed by an update.
    const std::string hint = tools.old_ytdlp_hint();
    if (hint.empty()) return description;
    std::string message = description;
    // Ends the error as a sentence before the hint follows: "Unable to extract" becomes "Unable to
    // extract." and then the hint. An error that already has its full stop gets no second one.
    if (!message.empty() && message.back() != '.') message += '.';
    return message + " " + hint;
}

// The caller has checked that run.item holds a value; it is read here without a test. The file is
// judged before the exit code, because only a file that exists can be offered for keeping.
Produced finish_audio(const ToolManager& tools, const DownloaderRun& run, const std::string& stem, bool original,
                      const std::stop_token& stop) {
    const fs::path written = item_filepath(*run.item);
    if (original) {
        // The original keeps whatever ending it came with, so a file without one is refused: there
        // would be nothing to name the result by.
        if (written.empty() || !is_file(written) || written.extension().empty()) {
            throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce an audio file."));
        }
        // yt-dlp can fail in a late step with the audio already written. The download then counts
        // as failed, but the file is kept and the message ends like "(the file was kept as
        // /music/Song.m4a)".
        if (run.exit_code != 0) {
            throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure."), written, stem,
                                  " (the file was kept as ", ")");
        }
        return {written, stem, utf8(written.extension()), {}, {}, false, {}, audio_detail(*run.item, written, stop)};
    }
    // The ending must be exactly ".mp3". Anything else means the conversion did not take place.
    if (written.empty() || !is_file(written) || written.extension() != ".mp3") {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce an MP3 file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure."), written, stem,
                              " (the file was kept as ", ")");
    }
    return {written, stem, ".mp3", {}, {}, false, {}, {}};
}

// Finds the video yt-dlp left, turns it into the final MP4 and returns that. If the conversion
// fails, the downloaded video is what gets kept, so no failure here costs the user a second
// download.
Produced finish_video(const ToolManager& tools, const DownloaderRun& run, const WorkFolder& files,
                      const std::string& stem, const Tool& ffmpeg, const std::optional<Tool>& ffprobe,
                      DownloadJob& job) {
    const std::stop_token stop = job.stop();
    ProgressStore& progress = job.progress();
    // Short enough for the work folder, which is deeper than the destination.
    const std::string final_name = numbered_name(stem, ".mp4", 0, name_limits(files.path()));
    // The merged MP4 or MKV, or a single format that needed no merging under
    // the downloader's extension: the file it names.
    fs::path raw_video = item_filepath(*run.item);
    // Does nothing when the item names a real file. Otherwise the first pass tries the merged .mp4
    // and the second the .mkv, and the check below sees whichever was tried last.
    for (const char* merged : {".mp4", ".mkv"}) {
        if (raw_video.empty() || !is_file(raw_video)) raw_video = files.path() / (std::string(RAW_VIDEO_STEM) + merged);
    }
    if (!is_file(raw_video)) {
        // Nothing to keep here, so the failure carries only its text.
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce a video file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure."), raw_video,
                              RAW_VIDEO_STEM, " (the download was kept as ", ")");
    }

    // FFmpeg writes into the work folder too: a file of the same name in the
    // destination is never touched.
    const fs::path output = files.path() / platform::path_from_utf8(final_name);
    // ffprobe is optional for this step, unlike FFmpeg, which run_download() has already insisted
    // on.
    const Mp4Tools mp4_tools{ffmpeg.path, ffprobe ? std::optional(ffprobe->path) : std::nullopt};
    // The MP4 step works on the files it has: the next download may start.
    job.download_ended();
    const Mp4Outcome outcome =
        write_mp4(raw_video, output, mp4_tools, stop,
                  [&progress](const ConversionProgress& conversion) { progress.set_converting(conversion); });
    if (outcome.failure) {
        // Keeps the raw video and not `output`, which may be half written.
        throw DownloadFailure(*outcome.failure, raw_video, RAW_VIDEO_STEM, ". The downloaded video was kept as ");
    }
    // The stem is taken back from the final name, as numbered_name() may have shortened it:
    // "Talk.mp4" has 8 characters, less 4 for the ending, which leaves "Talk". The ending is
    // always there to cut.
    return {output, final_name.substr(0, final_name.size() - 4), ".mp4", {}, {}, false, {}, {}};
}

Produced run_download(const ToolManager& tools, const SubmitForm& form, const std::optional<fs::path>& info_json,
                      WorkFolder& files, DownloadJob& job) {
    const std::stop_token stop = job.stop();
    const auto ytdlp = find_tool("yt-dlp");
    // Both tools are looked up before the work folder is made, so a missing one leaves nothing on
    // the disk.
    if (!ytdlp) throw DownloadFailure(missing_tool_message("yt-dlp"));
    // Extraction, cover art, merging and the re-encode all need FFmpeg.
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) throw DownloadFailure(missing_tool_message("ffmpeg"));

    if (const auto error = files.create()) throw DownloadFailure(*error);

    DownloadPlan plan;
    plan.url = form.url;
    plan.info_json = info_json;
    plan.download_dir = files.path();
    // Two formats mean audio: "mp3" converts and "audio" keeps the original. Any other value
    // leaves both flags false and is handled as video further down.
    plan.audio = form.format == "mp3";
    plan.embed_art = form.embed_art == "yes";
    plan.quality = form.quality;
    plan.original_audio = form.format == "audio";
    plan.choices = form.choices;
    plan.sponsorblock_api = sponsorblock_test_api();
    // A section that does not fit the video's length is refused before yt-dlp is started. The
    // length is known only when an info file came with the request.
    if (const std::string error = section_duration_error(form.choices, info_duration(info_json)); !error.empty()) {
        throw DownloadFailure(error);
    }
    plan.ffmpeg_location = ffmpeg->path.parent_path();
    plan.js_runtimes = tools.js_runtimes_for(*ytdlp);
    // The cookies and the proxy stay in scope until the function returns, past both the download
    // and the subtitle run that use their arguments.
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) throw DownloadFailure(*cookies.error());
    plan.cookies = cookies.arguments();
    const settings::ToolSettings tool_settings = settings::get_tool_settings();
    const RunProxy proxy(tool_settings.proxy);
    if (proxy.error()) throw DownloadFailure(*proxy.error());
    plan.network = proxy.arguments();
    // The pauses join the network arguments after the proxy's. They reach only the download, as
    // the subtitle plan takes its proxy arguments separately.
    for (std::string& pause : gentle_arguments(tool_settings.gentle, form.playlist_items)) {
        plan.network.push_back(std::move(pause));
    }

    // The job's stop token goes along, so a cancel ends the run. That comes back as an ordinary
    // result and often as a failure below; download() is what turns it into a cancelled outcome.
    const DownloaderRun run = run_downloader(ytdlp->path, download_arguments(plan), &job.progress(), stop,
                                             [&job] { job.download_ended(); });
    job.progress().set_status("processing");
    // Asked first, because a run that never started has no item either and would otherwise be
    // reported as missing information.
    if (!run.started) {
        throw DownloadFailure("yt-dlp could not be started (" + utf8(ytdlp->path) +
                              "): " + run.start_error);
    }
    if (!run.item) {
        // An error from yt-dlp itself says more than the live status, so this message is used only
        // without one.
        if (run.live_status == "is_live" && !run.last_error) {
            throw DownloadFailure(std::string(LIVE_NOW_DESCRIPTION));
        }
        // Ended by a signal without a word of its own: say so, not "no information".
        if (run.signal != 0 && !run.last_error) {
            throw DownloadFailure("yt-dlp was stopped before the download had finished.");
        }
        throw DownloadFailure(downloader_failure(tools, run, "The downloader returned no information about this item."));
    }
    const std::string title = title_text(*run.item);
    // The title is the default name. A template is filled from the item and can hold more than the
    // title, while the title reported to the user stays as it was given.
    const std::string named = form.choices.name_template == "title"
                                  ? title
                                  : fill_name_template(form.choices.name_template, *run.item, form.choices);
    // Cleaned first, then fitted to the platform. safe_stem() goes last because cleaning can empty
    // the text or leave a reserved name, and it handles both.
    const std::string stem = safe_stem(clean_title(named), platform::path_rules());
    Produced produced = plan.audio || plan.original_audio
                            ? finish_audio(tools, run, stem, plan.original_audio, stop)
                            : finish_video(tools, run, files, stem, *ffmpeg, find_tool("ffprobe"), job);
    produced.title = title;
    // Only the original audio gets its cover here. For MP3 the wish is passed on in the plan.
    if (plan.original_audio && plan.embed_art) add_cover(*ffmpeg, files, produced, stop);
    // From here the main file exists. Subtitle problems are noted in `produced` and not thrown, so
    // they cannot cost the user the download.
    if (!form.choices.subtitles.empty()) {
        SubtitlePlan subtitles;
        subtitles.url = form.url;
        subtitles.download_dir = files.path();
        subtitles.languages = form.choices.subtitles;
        subtitles.convert_to = form.choices.subtitle_mode == "lrc" ? "lrc" : "srt";
        subtitles.sleep_seconds = subtitle_sleep_for(form.url);
        subtitles.ffmpeg_location = plan.ffmpeg_location;
        subtitles.js_runtimes = plan.js_runtimes;
        subtitles.cookies = plan.cookies;
        subtitles.proxy = proxy.arguments();
        const fs::path written_info = files.path() / (std::string(RAW_INFO_STEM) + ".info.json");
        // Handed on only when yt-dlp really wrote it; the plan's field stays empty otherwise.
        if (is_file(written_info)) subtitles.info_json = written_info;
        SubtitleFetch fetched = fetch_subtitles(ytdlp->path, subtitles, stop);
        produced.subtitles_failed = !fetched.error.empty();
        produced.subtitles_error = fetched.error;
        // Embedding needs an MP4 and at least one file. In any other case, such as embedding asked
        // for an audio download, the subtitles go beside the file instead.
        if (form.choices.subtitle_mode == "embed" && !fetched.files.empty() && produced.ext == ".mp4") {
            const fs::path with_subtitles = files.path() / "temp_with_subtitles.mp4";
            // Writes a new file, so a failure leaves the MP4 without subtitles intact, and that
            // one is delivered.
            if (const auto failure = embed_subtitles(ffmpeg->path, produced.file, fetched.files, with_subtitles, stop)) {
                produced.subtitles_failed = true;
                produced.subtitles_error = *failure;
            } else {
                std::error_code ec;
                fs::rename(with_subtitles, produced.file, ec);
                if (ec) {
                    produced.subtitles_failed = true;
                    produced.subtitles_error = "The MP4 with subtitles could not replace the one without: " +
                                               ec.message();
                }
            }
        } else {
            produced.sidecars = std::move(fetched.files);
        }
    }
    // Comes after the subtitles, so the split works on the file as that step left it.
    if (form.choices.split_chapters) {
        const auto ffprobe = find_tool("ffprobe");
        if (!ffprobe) throw DownloadFailure(missing_tool_message("ffprobe"));
        const ChapterSplit split =
            split_chapters(ffmpeg->path, ffprobe->path, produced.file, files.path() / "temp_chapters", stop);
        if (!split.error.empty()) {
            // Unlike a subtitle problem this fails the job, as the chapters were what was asked
            // for. The whole file is still moved out under its proper name.
            throw DownloadFailure("The file could not be split by its chapters: " + split.error, produced.file,
                                  produced.stem, " The whole file was kept as ", ".");
        }
        produced.chapters_folder = split.folder;
    }
    return produced;
}

// A failure after the point of no return: the file it keeps moved into the
// destination under a free name, or, should that fail, the work folder
// kept; the description names where the file really is.
DownloadOutcome failure_outcome(WorkFolder& files, const DownloadFailure& failure) {
    // Call it only after job.finish() has answered true: it moves a file into the destination,
    // which a cancelled download must not do.
    std::string message = failure.what();
    if (!failure.keep.empty()) {
        // The free name is found by the move, so the message can only be finished afterwards: a
        // taken "Song.mp3" is reported as "Song (1).mp3".
        const PlacedFile placed =
            files.move_out(failure.keep, failure.keep_stem, utf8(failure.keep.extension()));
        if (!placed.path.empty()) {
            message += failure.kept_intro + utf8(placed.path) + failure.kept_outro;
        } else {
            // The folder is marked as kept before download() reaches its discard(), and the
            // message then names the file inside it.
            const fs::path folder = files.keep_for_the_user();
            message += failure.kept_intro + utf8(folder / failure.keep.filename()) + failure.kept_outro +
                       ", as it could not be moved into " + utf8(files.destination()) + " (" + placed.error + ")";
        }
    }
    return {DownloadOutcome::State::failed, {}, message, {}, true};
}

}  // namespace

namespace {

BeforeMove placing_told(const DownloadJob& job, const fs::path& file) {
    // With nobody to tell, an empty function is returned, and move_to_free_name() then skips its
    // extra look at each name.
    if (!job.placing()) return {};
    std::error_code ec;
    // Measured before the move, while the file is still at this path. The returned function refers
    // to the job, which must outlive the move.
    const std::uintmax_t size = fs::file_size(file, ec);
    return [&job, size](const fs::path& target) { job.placing()(target, size); };
}

}  // namespace

DownloadOutcome cancelled_outcome() {
    return {DownloadOutcome::State::cancelled, {}, std::string(CANCELLED_MESSAGE), {}, false};
}

// Returns an empty text on success and otherwise the message to show. The saved file is replaced
// only in the last step of embedding, so an earlier failure leaves it as it was.
std::string retry_subtitles(const ToolManager& tools, const SubmitForm& form, const fs::path& file,
                            const std::stop_token& stop) {
    const auto ytdlp = find_tool("yt-dlp");
    if (!ytdlp) return missing_tool_message("yt-dlp");
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) return missing_tool_message("ffmpeg");
    if (!is_file(file)) return "The file " + utf8(file) + " is no longer there.";
    // Placed in the file's own folder, so that replacing the file or moving the subtitles beside
    // it stays on one file system.
    WorkFolder files(file.parent_path());
    if (const auto error = files.create()) return *error;
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) return *cookies.error();
    SubtitlePlan plan;
    plan.url = form.url;
    plan.download_dir = files.path();
    plan.languages = form.choices.subtitles;
    plan.convert_to = form.choices.subtitle_mode == "lrc" ? "lrc" : "srt";
    plan.sleep_seconds = subtitle_sleep_for(form.url);
    plan.ffmpeg_location = ffmpeg->path.parent_path();
    plan.js_runtimes = tools.js_runtimes_for(*ytdlp);
    plan.cookies = cookies.arguments();
    const RunProxy proxy;
    if (proxy.error()) return *proxy.error();
    plan.proxy = proxy.arguments();
    const SubtitleFetch fetched = fetch_subtitles(ytdlp->path, plan, stop);
    std::string error = fetched.error;
    if (form.choices.subtitle_mode == "embed" && file.extension() == ".mp4") {
        // Nothing to embed: the file is left alone and the answer is whatever the fetch reported.
        if (fetched.files.empty()) return error;
        const fs::path with_subtitles = files.path() / "temp_with_subtitles.mp4";
        if (const auto failure = embed_subtitles(ffmpeg->path, file, fetched.files, with_subtitles, stop)) {
            return *failure;
        }
        std::string replace_error;
        if (!platform::replace_file(with_subtitles, file, replace_error)) {
            return "The MP4 with subtitles could not replace " + utf8(file) + ": " + replace_error;
        }
        // Some languages may have failed while others were embedded, so the fetch's message is
        // still passed on.
        return error;
    }
    const std::string stem = utf8(file.stem());
    for (const SubtitleFile& subtitle : fetched.files) {
        // The language belongs to the stem, so a number goes after it: beside "Talk.mp4" a second
        // English file becomes "Talk.en (1).srt".
        const PlacedFile beside =
            move_to_free_name(subtitle.file, file.parent_path(), stem + "." + subtitle.language,
                              utf8(subtitle.file.extension()));
        // One file that cannot be moved does not stop the others. With several failures the last
        // message is returned.
        if (beside.path.empty()) error = "The subtitles could not be saved beside the file: " + beside.error;
    }
    return error;
}

std::string title_text(const nlohmann::json& item) {
    const auto it = item.find("title");
    if (it == item.end()) return "Converted_Video";
    // For a list the first element is the title. An empty list falls through and is printed as it
    // stands.
    if (it->is_array() && !it->empty()) return printed_form(it->front());
    return printed_form(*it);
}

// An empty path in the form means the saved default folder. Both go through the same normalising,
// so the result is absolute either way.
fs::path destination_folder(const SubmitForm& form) {
    return platform::path_from_utf8(platform::absolute_normalised_path(
        form.save_path.empty() ? settings::get_saved_default_folder() : form.save_path));
}

// Makes the folder as a side effect; an empty answer means it can be used. An existing folder is
// no error for create_directories().
std::string save_folder_refusal(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The second test catches a path that exists but is no folder. When no error code was set,
    // that is the reason given.
    if (!ec && fs::is_directory(folder, ec)) return {};
    const std::string reason = ec ? ec.message() : "a file of that name is in the way";
    return "The save folder " + utf8(folder) + " cannot be made (" + reason +
           "). Choose another folder, then try again.";
}

// Each way out after the work folder is set up ends in one outcome and passes through discard()
// below. Problems are caught and reported in the outcome, and the file is moved only after
// job.finish() has answered true.
DownloadOutcome download(const ToolManager& tools, const SubmitForm& form, const fs::path& download_dir,
                         const std::optional<fs::path>& info_json, DownloadJob& job) {
    // Cancelled before it began: nothing is made and nothing is fetched.
    if (job.stop().stop_requested() && !job.finish()) return cancelled_outcome();
    // A playlist's items go into a folder named after it.
    fs::path destination = download_dir;
    if (form.choices.playlist_folder) {
        // The playlist's title is treated like a file name, since it becomes one. Without a title
        // the folder is called "Playlist", so such downloads share it.
        destination /= platform::path_from_utf8(
            safe_stem(clean_title(form.choices.playlist_title.empty() ? "Playlist" : form.choices.playlist_title),
                      platform::path_rules()));
    }
    // The job makes its work folder object once, at the first call, so the destination must be
    // final by now. A later call with another path would get the same object.
    WorkFolder& files = job.work_folder(destination);
    DownloadOutcome outcome;
    try {
        const Produced produced = run_download(tools, form, info_json, files, job);
        // Asked once everything is made but nothing is moved. A cancel up to here wins and the
        // files go; from here on the job can only end as done or failed.
        if (!job.finish()) {
            outcome = cancelled_outcome();
        } else if (const PlacedFile placed = files.move_out(produced.file, produced.stem, produced.ext,
                                                            placing_told(job, produced.file));
                   placed.path.empty()) {
            // The same move again would fail the same way: the file stays in
            // its folder, which is kept.
            const fs::path folder = files.keep_for_the_user();
            outcome = {DownloadOutcome::State::failed, {},
                       "Could not name the file " + produced.stem + produced.ext + " in " + utf8(download_dir) +
                           ": " + placed.error + ". The download was kept as " +
                           utf8(folder / produced.file.filename()),
                       {}, false};
        } else {
            outcome = {DownloadOutcome::State::done, placed.path, {}, produced.title, false};
            // Copied so that a download with failed subtitles still counts as done and can report
            // them.
            outcome.subtitles_failed = produced.subtitles_failed;
            outcome.subtitles_error = produced.subtitles_error;
            outcome.audio_detail = produced.audio_detail;
            // Beside the file, under the name it got: "Title (1).en.srt".
            const std::string placed_stem = utf8(placed.path.stem());
            if (!produced.chapters_folder.empty()) {
                // The chapters folder is moved like a file with no ending: "Talk", or "Talk (1)"
                // when that is taken. If the move fails the path stays empty, and the main file is
                // not affected.
                const PlacedFile chapters =
                    move_to_free_name(produced.chapters_folder, placed.path.parent_path(), placed_stem, "");
                outcome.chapters = chapters.path;
            }
            for (const SubtitleFile& subtitle : produced.sidecars) {
                // Uses the stem the main file really got, so the pair stays together even when the
                // name had to be numbered.
                const PlacedFile beside = move_to_free_name(subtitle.file, placed.path.parent_path(),
                                                            placed_stem + "." + subtitle.language,
                                                            utf8(subtitle.file.extension()));
                if (beside.path.empty()) {
                    outcome.subtitles_failed = true;
                    outcome.subtitles_error = "The subtitles could not be saved beside the file: " + beside.error;
                }
            }
        }
    } catch (const DownloadFailure& failure) {
        // A cancel stops the tools, which then look as if they had failed. Asking finish() here
        // tells the two apart: false means the failure came with a cancel and no file is kept.
        // Asking again after an earlier true answer gives true again.
        outcome = job.finish() ? failure_outcome(files, failure) : cancelled_outcome();
    } catch (const std::exception& failure) {
        // Must stand after the handler for DownloadFailure, which is a std::exception too and
        // would lose its kept file here. Other errors, such as one from the file system, report
        // only their text.
        outcome = job.finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}, false}
                               : cancelled_outcome();
    }
    (void)files.discard();
    // Whatever the page showed before it, the preview image goes with the download.
    (void)remove_preview_file();
    return outcome;
}

}  // namespace orvane::download

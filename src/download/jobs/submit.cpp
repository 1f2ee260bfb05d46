#include "download/jobs/submit.h"

#include <httplib.h>

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <variant>

#include "download/jobs/file_names.h"
#include "download/jobs/queue.h"
#include "download/jobs/replies.h"
#include "download/jobs/work_folder.h"
#include "download/mp4/mp4_output.h"
#include "download/progress/progress.h"
#include "download/ytdlp/cookies.h"
#include "download/ytdlp/network.h"
#include "download/ytdlp/downloader.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/preview.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"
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
    explicit DownloadFailure(const std::string& message) : std::runtime_error(message) {}
    DownloadFailure(const std::string& message, fs::path kept_file, std::string stem, std::string intro,
                    std::string outro = {})
        : std::runtime_error(message),
          keep(std::move(kept_file)),
          keep_stem(std::move(stem)),
          kept_intro(std::move(intro)),
          kept_outro(std::move(outro)) {}
    fs::path keep;
    std::string keep_stem;
    std::string kept_intro;
    std::string kept_outro;
};

// A finished download: `file` in the work folder, to be named "stem.ext".
struct Produced {
    fs::path file;
    std::string stem;
    std::string ext;
    std::string title;  // as yt-dlp gave it
};

// Python-like printed form of a JSON value, for titles that are not text.
std::string printed_form(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return text::json_double(value.get<double>());
    return value.dump();
}

std::string utf8(const fs::path& p) { return platform::path_to_utf8(p); }

fs::path item_filepath(const nlohmann::json& item) {
    const auto it = item.find("filepath");
    if (it == item.end() || !it->is_string()) return {};
    return platform::path_from_utf8(it->get<std::string>());
}

std::string downloader_failure(const ToolManager& tools, const DownloaderRun& run, const char* fallback) {
    if (!run.last_error) return fallback;
    // The warnings that say why formats went missing explain the error.
    std::string description = *run.last_error;
    for (const std::string& warning : run.runtime_warnings) description += "\n" + warning;
    // yt-dlp's own error from an old copy is most often fixed by an update.
    const std::string hint = tools.old_ytdlp_hint();
    if (hint.empty()) return description;
    std::string message = description;
    if (!message.empty() && message.back() != '.') message += '.';
    return message + " " + hint;
}

Produced finish_audio(const ToolManager& tools, const DownloaderRun& run, const std::string& stem) {
    const fs::path written = item_filepath(*run.item);
    if (written.empty() || !is_file(written) || written.extension() != ".mp3") {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce an MP3 file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure."), written, stem,
                              " (the file was kept as ", ")");
    }
    return {written, stem, ".mp3", {}};
}

Produced finish_video(const ToolManager& tools, const DownloaderRun& run, const WorkFolder& files,
                      const std::string& stem, const Tool& ffmpeg, const std::optional<Tool>& ffprobe,
                      const std::stop_token& stop, ProgressStore& progress) {
    // Short enough for the work folder, which is deeper than the destination.
    const std::string final_name = numbered_name(stem, ".mp4", 0, name_limits(files.path()));
    // The merged MP4 or MKV, or a single format that needed no merging under
    // the downloader's extension: the file it names.
    fs::path raw_video = item_filepath(*run.item);
    for (const char* merged : {".mp4", ".mkv"}) {
        if (raw_video.empty() || !is_file(raw_video)) raw_video = files.path() / (std::string(RAW_VIDEO_STEM) + merged);
    }
    if (!is_file(raw_video)) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce a video file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure."), raw_video,
                              RAW_VIDEO_STEM, " (the download was kept as ", ")");
    }

    // FFmpeg writes into the work folder too: a file of the same name in the
    // destination is never touched.
    const fs::path output = files.path() / platform::path_from_utf8(final_name);
    const Mp4Tools mp4_tools{ffmpeg.path, ffprobe ? std::optional(ffprobe->path) : std::nullopt};
    const Mp4Outcome outcome =
        write_mp4(raw_video, output, mp4_tools, stop,
                  [&progress](const ConversionProgress& conversion) { progress.set_converting(conversion); });
    if (outcome.failure) {
        throw DownloadFailure(*outcome.failure, raw_video, RAW_VIDEO_STEM, ". The downloaded video was kept as ");
    }
    return {output, final_name.substr(0, final_name.size() - 4), ".mp4", {}};
}

Produced run_download(const ToolManager& tools, const SubmitForm& form, const std::optional<fs::path>& info_json,
                      WorkFolder& files, DownloadJob& job) {
    const std::stop_token stop = job.stop();
    const auto ytdlp = find_tool("yt-dlp");
    if (!ytdlp) throw DownloadFailure(missing_tool_message("yt-dlp"));
    // Extraction, cover art, merging and the re-encode all need FFmpeg.
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) throw DownloadFailure(missing_tool_message("ffmpeg"));

    if (const auto error = files.create()) throw DownloadFailure(*error);

    DownloadPlan plan;
    plan.url = form.url;
    plan.info_json = info_json;
    plan.download_dir = files.path();
    plan.audio = form.format == "mp3";
    plan.embed_art = form.embed_art == "yes";
    plan.quality = form.quality;
    plan.ffmpeg_location = ffmpeg->path.parent_path();
    plan.js_runtimes = tools.js_runtimes_for(*ytdlp);
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) throw DownloadFailure(*cookies.error());
    plan.cookies = cookies.arguments();
    const settings::ToolSettings tool_settings = settings::get_tool_settings();
    plan.network = proxy_arguments(tool_settings.proxy);
    for (std::string& pause : gentle_arguments(tool_settings.gentle, form.playlist_items)) {
        plan.network.push_back(std::move(pause));
    }

    const DownloaderRun run = run_downloader(ytdlp->path, download_arguments(plan), &job.progress(), stop);
    job.progress().set_status("processing");
    if (!run.started) {
        throw DownloadFailure("yt-dlp could not be started (" + utf8(ytdlp->path) +
                              "): " + run.start_error);
    }
    if (!run.item) {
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
    const std::string stem = safe_stem(clean_title(title), platform::path_rules());
    Produced produced = plan.audio ? finish_audio(tools, run, stem)
                                   : finish_video(tools, run, files, stem, *ffmpeg, find_tool("ffprobe"), stop,
                                                  job.progress());
    produced.title = title;
    return produced;
}

// A failure after the point of no return: the file it keeps moved into the
// destination under a free name, or, should that fail, the work folder
// kept; the description names where the file really is.
DownloadOutcome failure_outcome(WorkFolder& files, const DownloadFailure& failure) {
    std::string message = failure.what();
    if (!failure.keep.empty()) {
        const PlacedFile placed =
            files.move_out(failure.keep, failure.keep_stem, utf8(failure.keep.extension()));
        if (!placed.path.empty()) {
            message += failure.kept_intro + utf8(placed.path) + failure.kept_outro;
        } else {
            const fs::path folder = files.keep_for_the_user();
            message += failure.kept_intro + utf8(folder / failure.keep.filename()) + failure.kept_outro +
                       ", as it could not be moved into " + utf8(files.destination()) + " (" + placed.error + ")";
        }
    }
    return {DownloadOutcome::State::failed, {}, message, {}, true};
}

DownloadOutcome cancelled_outcome() {
    return {DownloadOutcome::State::cancelled, {}, std::string(CANCELLED_MESSAGE), {}, false};
}

}  // namespace

std::string title_text(const nlohmann::json& item) {
    const auto it = item.find("title");
    if (it == item.end()) return "Converted_Video";
    if (it->is_array() && !it->empty()) return printed_form(it->front());
    return printed_form(*it);
}

SubmitForm read_submit_form(const httplib::Request& request) {
    const auto form = text::FormFields::from_request(request);
    SubmitForm fields;
    fields.url = clean_media_url(form.get_or("url", ""));
    fields.format = form.get_or("format", "mp4");
    fields.embed_art = form.get_or("embed_art", "yes");
    fields.quality = form.get_or("quality", "720");
    fields.save_path = std::string(text::trim(form.get_or("save_path", "")));
    const std::string items = form.get_or("playlist_items", "");
    std::size_t count = 0;
    if (const auto [end, error] = std::from_chars(items.data(), items.data() + items.size(), count);
        error == std::errc() && end == items.data() + items.size()) {
        fields.playlist_items = count;
    }
    return fields;
}

fs::path destination_folder(const SubmitForm& form) {
    return platform::path_from_utf8(platform::absolute_normalised_path(
        form.save_path.empty() ? settings::get_saved_default_folder() : form.save_path));
}

std::string save_folder_refusal(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) return {};
    const std::string reason = ec ? ec.message() : "a file of that name is in the way";
    return "The save folder " + utf8(folder) + " cannot be made (" + reason +
           "). Choose another folder, then try again.";
}

DownloadOutcome download(const ToolManager& tools, const SubmitForm& form, const fs::path& download_dir,
                         const std::optional<fs::path>& info_json, DownloadJob& job) {
    // Cancelled before it began: nothing is made and nothing is fetched.
    if (job.stop().stop_requested() && !job.finish()) return cancelled_outcome();
    WorkFolder& files = job.work_folder(download_dir);
    DownloadOutcome outcome;
    try {
        const Produced produced = run_download(tools, form, info_json, files, job);
        if (!job.finish()) {
            outcome = cancelled_outcome();
        } else if (const PlacedFile placed = files.move_out(produced.file, produced.stem, produced.ext);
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
        }
    } catch (const DownloadFailure& failure) {
        outcome = job.finish() ? failure_outcome(files, failure) : cancelled_outcome();
    } catch (const std::exception& failure) {
        outcome = job.finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}, false}
                               : cancelled_outcome();
    }
    (void)files.discard();
    return outcome;
}

std::string outcome_fragment(const DownloadOutcome& outcome) {
    switch (outcome.state) {
    case DownloadOutcome::State::done: return result_fragment(utf8(outcome.file.filename()), utf8(outcome.file));
    case DownloadOutcome::State::failed:
        return outcome.described ? failure_fragment(outcome.message) : error_fragment(outcome.message);
    case DownloadOutcome::State::cancelled: break;
    }
    return error_fragment(outcome.message);
}

void submit(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    // Refused before anything is touched: the running download or fetch goes on.
    if (const auto refusal = queue.refusal()) {
        response.set_content(error_fragment(*refusal), "text/html; charset=utf-8");
        return;
    }
    const SubmitForm form = read_submit_form(request);
    if (form.url.empty()) {
        response.set_content(std::string(INVALID_URL_REPLY), "text/html; charset=utf-8");
        return;
    }
    if (const auto refusal = not_a_link_refusal(form.url); !refusal.empty()) {
        response.status = 400;
        response.set_content(error_fragment(refusal), "text/html; charset=utf-8");
        return;
    }
    SubmitForm job = form;
    job.save_path = utf8(destination_folder(form));
    if (const std::string refusal = save_folder_refusal(destination_folder(form)); !refusal.empty()) {
        response.status = 400;
        response.set_content(error_fragment(refusal), "text/html; charset=utf-8");
        return;
    }
    settings::save_new_default_folder(job.save_path);
    // The job runs on the queue's thread; this request waits for its end.
    const auto ran = queue.run_alone(job);
    if (const auto* refusal = std::get_if<std::string>(&ran)) {
        // Another client queued a download in the meantime.
        response.set_content(error_fragment(*refusal), "text/html; charset=utf-8");
        return;
    }
    remove_preview_file();
    response.set_content(outcome_fragment(std::get<DownloadOutcome>(ran)), "text/html; charset=utf-8");
}

}  // namespace orvane::download

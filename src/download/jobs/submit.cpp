#include "download/jobs/submit.h"

#include <httplib.h>

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <variant>

#include "download/jobs/queue.h"
#include "download/jobs/replies.h"
#include "download/jobs/work_folder.h"
#include "download/mp4/mp4_output.h"
#include "download/progress/progress.h"
#include "download/ytdlp/downloader.h"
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
// that folder that the description says is kept in the destination.
struct DownloadFailure : std::runtime_error {
    explicit DownloadFailure(const std::string& message, fs::path kept_file = {})
        : std::runtime_error(message), keep(std::move(kept_file)) {}
    fs::path keep;
};

// A finished download: `file` in the work folder, to become `final_file`.
struct Produced {
    fs::path file;
    fs::path final_file;
    std::string title;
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
    // yt-dlp's own error from an old copy is most often fixed by an update.
    const std::string hint = tools.old_ytdlp_hint();
    if (hint.empty()) return *run.last_error;
    std::string message = *run.last_error;
    if (!message.empty() && message.back() != '.') message += '.';
    return message + " " + hint;
}

// Intermediates that an earlier run left in the destination itself, where
// the downloader once wrote them and would have taken one for the new video.
void remove_leftover_intermediates(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    const std::string prefix = std::string(RAW_VIDEO_STEM) + ".";
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = utf8(entry.path().filename());
        if (name.starts_with(prefix) && entry.is_regular_file(ec)) {
            fs::remove(entry.path(), ec);
            if (ec) throw DownloadFailure("Could not remove the old intermediate file " +
                                          utf8(entry.path()) + ": " + ec.message());
        }
    }
}

// The name a kept file gets in the destination: its own.
fs::path kept_path(const WorkFolder& files, const fs::path& file) {
    return files.destination() / file.filename();
}

Produced finish_audio(const ToolManager& tools, const DownloaderRun& run, const WorkFolder& files,
                      const std::string& title_clean) {
    const fs::path final_file = files.destination() / platform::path_from_utf8(title_clean + ".mp3");
    const fs::path written = item_filepath(*run.item);
    if (written.empty() || !is_file(written) || written.extension() != ".mp3") {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce an MP3 file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure.") +
                                  " (the file was kept as " + utf8(kept_path(files, written)) + ")",
                              written);
    }
    // The downloader names the file its own way; the reply names title_clean.
    return {written, final_file, {}};
}

Produced finish_video(const ToolManager& tools, const DownloaderRun& run, const WorkFolder& files,
                      const std::string& title_clean, const Tool& ffmpeg, const std::optional<Tool>& ffprobe,
                      const std::stop_token& stop, ProgressStore& progress) {
    const std::string final_name = title_clean + ".mp4";
    const fs::path final_file = files.destination() / platform::path_from_utf8(final_name);
    fs::path raw_video = files.path() / (std::string(RAW_VIDEO_STEM) + ".mkv");
    if (!is_file(raw_video)) {
        // A single format that needed no merging keeps the downloader's extension.
        const fs::path written = item_filepath(*run.item);
        if (!written.empty() && is_file(written)) raw_video = written;
    }
    if (!is_file(raw_video)) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce a video file."));
    }
    const std::string kept_raw = utf8(kept_path(files, raw_video));
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure.") +
                                  " (the download was kept as " + kept_raw + ")",
                              raw_video);
    }

    // FFmpeg writes into the work folder too: a file of the same name in the
    // destination stays as it is until the finished MP4 replaces it.
    const fs::path output = files.path() / platform::path_from_utf8(final_name);
    const Mp4Tools mp4_tools{ffmpeg.path, ffprobe ? std::optional(ffprobe->path) : std::nullopt};
    const Mp4Outcome outcome =
        write_mp4(raw_video, output, mp4_tools, stop,
                  [&progress](const ConversionProgress& conversion) { progress.set_converting(conversion); });
    if (outcome.failure) {
        throw DownloadFailure(*outcome.failure + ". The downloaded video was kept as " + kept_raw, raw_video);
    }
    return {output, final_file, {}};
}

Produced run_download(const ToolManager& tools, const SubmitForm& form, const std::optional<fs::path>& info_json,
                      WorkFolder& files, DownloadJob& job) {
    const std::stop_token stop = job.stop();
    const auto ytdlp = find_tool("yt-dlp");
    if (!ytdlp) throw DownloadFailure(missing_tool_message("yt-dlp"));
    // Extraction, cover art, merging and the re-encode all need FFmpeg.
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) throw DownloadFailure(missing_tool_message("ffmpeg"));

    // A video download clears those as it always did; everything else in the
    // destination stays untouched.
    if (form.format != "mp3") remove_leftover_intermediates(files.destination());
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

    const DownloaderRun run = run_downloader(ytdlp->path, download_arguments(plan), &job.progress(), stop);
    job.progress().set_status("processing");
    if (!run.started) {
        throw DownloadFailure("yt-dlp could not be started (" + utf8(ytdlp->path) +
                              "): " + run.start_error);
    }
    if (!run.item) {
        // Ended by a signal without a word of its own: say so, not "no information".
        if (run.signal != 0 && !run.last_error) {
            throw DownloadFailure("yt-dlp was stopped before the download had finished.");
        }
        throw DownloadFailure(downloader_failure(tools, run, "The downloader returned no information about this item."));
    }
    const std::string title = title_text(*run.item);
    const std::string title_clean = clean_title(title);
    Produced produced = plan.audio ? finish_audio(tools, run, files, title_clean)
                                   : finish_video(tools, run, files, title_clean, *ffmpeg, find_tool("ffprobe"), stop,
                                                  job.progress());
    produced.title = title;
    return produced;
}

// A failure after the point of no return: the file it keeps moved into
// the destination, or, should that fail, the work folder kept.
DownloadOutcome failure_outcome(WorkFolder& files, const DownloadFailure& failure) {
    std::string message = failure.what();
    if (!failure.keep.empty()) {
        if (const auto error = files.move_out(failure.keep, kept_path(files, failure.keep))) {
            files.keep_for_the_user();
            message += ". It could not be moved there (" + *error + ") and stays in " + utf8(files.path());
        }
    }
    return {DownloadOutcome::State::failed, {}, message, {}};
}

DownloadOutcome cancelled_outcome() {
    return {DownloadOutcome::State::cancelled, {}, std::string(CANCELLED_MESSAGE), {}};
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
    return fields;
}

fs::path destination_folder(const SubmitForm& form) {
    return platform::path_from_utf8(platform::absolute_normalised_path(
        form.save_path.empty() ? settings::get_saved_default_folder() : form.save_path));
}

DownloadOutcome download(const ToolManager& tools, const SubmitForm& form, const fs::path& download_dir,
                         const std::optional<fs::path>& info_json, DownloadJob& job) {
    WorkFolder& files = job.work_folder(download_dir);
    DownloadOutcome outcome;
    try {
        const Produced produced = run_download(tools, form, info_json, files, job);
        if (!job.finish()) {
            outcome = cancelled_outcome();
        } else if (const auto error = files.move_out(produced.file, produced.final_file)) {
            outcome = failure_outcome(files, DownloadFailure("Could not name the file " +
                                                                 utf8(produced.final_file.filename()) + ": " +
                                                                 *error + ". The download was kept as " +
                                                                 utf8(kept_path(files, produced.file)),
                                                             produced.file));
        } else {
            outcome = {DownloadOutcome::State::done, produced.final_file, {}, produced.title};
        }
    } catch (const DownloadFailure& failure) {
        outcome = job.finish() ? failure_outcome(files, failure) : cancelled_outcome();
    } catch (const std::exception& failure) {
        outcome = job.finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}}
                               : cancelled_outcome();
    }
    (void)files.discard();
    return outcome;
}

std::string outcome_fragment(const DownloadOutcome& outcome) {
    if (outcome.state == DownloadOutcome::State::done) {
        return result_fragment(utf8(outcome.file.filename()), utf8(outcome.file));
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
    {
        SubmitForm job = form;
        job.save_path = utf8(destination_folder(form));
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
}

}  // namespace orvane::download

#include "download/submit.h"

#include <httplib.h>

#include <filesystem>
#include <stdexcept>

#include "download/downloader.h"
#include "download/media_url.h"
#include "download/preview.h"
#include "download/progress.h"
#include "download/replies.h"
#include "download/ytdlp_arguments.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/tool_lookup.h"
#include "tools/tool_manager.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

using tools::find_tool;
using tools::missing_tool_message;
using tools::Tool;
using tools::tool_environment;
using tools::ToolManager;
using tools::Work;

// A failure that becomes the error fragment with this description.
struct DownloadFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One download at a time: there is one progress record and one fixed
// intermediate name per folder. Nor while a tool is being fetched.
class DownloadSlot {
public:
    explicit DownloadSlot(tools::WorkGate& gate) : gate_(gate), holder_(gate.begin(Work::download)) {}
    ~DownloadSlot() {
        if (held()) gate_.end();
    }
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;
    [[nodiscard]] bool held() const { return holder_ == Work::none; }
    // What kept the slot when it is not held.
    [[nodiscard]] Work holder() const { return holder_; }

private:
    tools::WorkGate& gate_;
    Work holder_;
};

struct SubmitForm {
    std::string url;
    std::string format;
    std::string embed_art;
    std::string quality;
    std::string save_path;
};

SubmitForm read_form(const httplib::Request& request) {
    const auto form = text::FormFields::from_request(request);
    SubmitForm fields;
    fields.url = clean_media_url(form.get_or("url", ""));
    fields.format = form.get_or("format", "mp4");
    fields.embed_art = form.get_or("embed_art", "yes");
    fields.quality = form.get_or("quality", "720");
    fields.save_path = std::string(text::trim(form.get_or("save_path", "")));
    return fields;
}

// Python-like printed form of a JSON value, for titles that are not text.
std::string printed_form(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_float()) return text::json_double(value.get<double>());
    return value.dump();
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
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

// yt-dlp silently reuses an existing output file, so an intermediate left by
// an earlier run would be taken for this video.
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

fs::path finish_audio(const ToolManager& tools, const DownloaderRun& run, const fs::path& download_dir,
                      const std::string& title_clean) {
    const fs::path final_file = download_dir / platform::path_from_utf8(title_clean + ".mp3");
    const fs::path written = item_filepath(*run.item);
    if (written.empty() || !is_file(written) || written.extension() != ".mp3") {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce an MP3 file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure.") +
                              " (the file was kept as " + utf8(written) + ")");
    }
    // The downloader names the file its own way; the reply names title_clean.
    if (written != final_file) {
        std::error_code ec;
        fs::rename(written, final_file, ec);
        if (ec) {
            throw DownloadFailure("Could not name the file " + utf8(final_file.filename()) + ": " +
                                  ec.message() + ". The download was kept as " + utf8(written));
        }
    }
    return final_file;
}

fs::path finish_video(const ToolManager& tools, const DownloaderRun& run, const fs::path& download_dir,
                      const std::string& title_clean, const Tool& ffmpeg) {
    const fs::path final_file = download_dir / platform::path_from_utf8(title_clean + ".mp4");
    fs::path raw_video = download_dir / (std::string(RAW_VIDEO_STEM) + ".mkv");
    if (!is_file(raw_video)) {
        // A single format that needed no merging keeps the downloader's extension.
        const fs::path written = item_filepath(*run.item);
        if (!written.empty() && is_file(written)) raw_video = written;
    }
    if (!is_file(raw_video)) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader did not produce a video file."));
    }
    if (run.exit_code != 0) {
        throw DownloadFailure(downloader_failure(tools, run, "The downloader reported a failure.") +
                              " (the download was kept as " + utf8(raw_video) + ")");
    }

    std::vector<std::string> argv = {utf8(ffmpeg.path)};
    const auto arguments = reencode_arguments(raw_video, final_file);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string last_ffmpeg_line;
    // FFmpeg's output is drained and dropped; its last line explains a failure.
    const auto outcome = platform::run_process(
        argv, {.end_with_parent = true, .environment = tool_environment()}, nullptr,
        [&](std::string_view line) {
            if (!text::trim(line).empty()) last_ffmpeg_line = std::string(text::trim(line));
        });
    if (!outcome.started) {
        throw DownloadFailure("FFmpeg could not be started (" + utf8(ffmpeg.path) +
                              "): " + outcome.start_error);
    }
    if (outcome.exit_code != 0 || !is_file(final_file)) {
        std::error_code ec;
        fs::remove(final_file, ec);  // a partial MP4 is of no use
        const std::string how = outcome.signal != 0
                                    ? "stopped by signal " + std::to_string(outcome.signal)
                                    : "exit status " + std::to_string(outcome.exit_code);
        throw DownloadFailure("FFmpeg could not convert the video (" + how + "): " + last_ffmpeg_line +
                              ". The downloaded video was kept as " + utf8(raw_video));
    }
    std::error_code ec;
    fs::remove(raw_video, ec);
    return final_file;
}

fs::path run_download(const ToolManager& tools, const SubmitForm& form, const fs::path& download_dir) {
    const auto ytdlp = find_tool("yt-dlp");
    if (!ytdlp) throw DownloadFailure(missing_tool_message("yt-dlp"));
    // Extraction, cover art, merging and the re-encode all need FFmpeg.
    const auto ffmpeg = find_tool("ffmpeg");
    if (!ffmpeg) throw DownloadFailure(missing_tool_message("ffmpeg"));

    DownloadPlan plan;
    plan.url = form.url;
    plan.download_dir = download_dir;
    plan.audio = form.format == "mp3";
    plan.embed_art = form.embed_art == "yes";
    plan.quality = form.quality;
    plan.ffmpeg_location = ffmpeg->path.parent_path();
    plan.js_runtimes = tools.js_runtimes_for(*ytdlp);

    if (!plan.audio) remove_leftover_intermediates(download_dir);

    const DownloaderRun run = run_downloader(ytdlp->path, download_arguments(plan), true);
    progress_store.set_status("processing");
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
    const std::string title_clean = clean_title(title_text(*run.item));
    return plan.audio ? finish_audio(tools, run, download_dir, title_clean)
                      : finish_video(tools, run, download_dir, title_clean, *ffmpeg);
}

}  // namespace

std::string title_text(const nlohmann::json& item) {
    const auto it = item.find("title");
    if (it == item.end()) return "Converted_Video";
    if (it->is_array() && !it->empty()) return printed_form(it->front());
    return printed_form(*it);
}

void submit(const httplib::Request& request, httplib::Response& response, ToolManager& tools) {
    const DownloadSlot slot(tools.work_gate());
    if (!slot.held()) {
        // Refused before anything is touched: the running download or fetch goes on.
        response.set_content(error_fragment(slot.holder() == Work::tool_fetch
                                                ? tools.download_refusal()
                                                : "Another download is already running."),
                             "text/html; charset=utf-8");
        return;
    }
    progress_store.reset();
    try {
        const SubmitForm form = read_form(request);
        if (form.url.empty()) {
            progress_store.set_status("idle");
            response.set_content(std::string(INVALID_URL_REPLY), "text/html; charset=utf-8");
            return;
        }
        const fs::path download_dir = platform::path_from_utf8(platform::absolute_normalised_path(
            form.save_path.empty() ? settings::get_saved_default_folder() : form.save_path));
        settings::save_new_default_folder(utf8(download_dir));

        std::string reply;
        try {
            const fs::path final_file = run_download(tools, form, download_dir);
            progress_store.set_status("idle");
            remove_preview_file();
            reply = result_fragment(utf8(final_file.filename()), utf8(final_file));
        } catch (const std::exception& failure) {
            progress_store.set_status("idle");
            remove_preview_file();
            reply = error_fragment(failure.what());
        }
        response.set_content(reply, "text/html; charset=utf-8");
    } catch (...) {
        // Whatever happens, no stream may go on reporting a finished download.
        progress_store.set_status("idle");
        throw;
    }
}

}  // namespace orvane::download

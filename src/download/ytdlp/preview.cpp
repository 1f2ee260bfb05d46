#include "download/ytdlp/preview.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "download/jobs/queue.h"
#include "download/jobs/thumbnails.h"
#include "download/ytdlp/cookies.h"
#include "download/ytdlp/downloader.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/lookup.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/network.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/files.h"
#include "platform/http_get.h"
#include "platform/paths.h"
#include "settings/data_places.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "tools/tool_lookup.h"
#include "tools/tool_manager.h"

namespace orvane::download {

bool remove_preview_file() {
    const std::filesystem::path file = settings::data_places().preview_file();
    std::error_code ec;
    if (std::filesystem::remove(file, ec) || !ec) return true;
    // No file to remove (its folder is missing, or is no folder) is no failure.
    std::error_code there;
    return !std::filesystem::exists(file, there);
}

namespace {

// Why no preview file can be made where it is kept, in words; nullopt when
// one can (a failed fetch was then the address's fault).
std::optional<std::string> preview_folder_problem() {
    const std::filesystem::path file = settings::data_places().preview_file();
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) {
        return "The preview image cannot be saved: the folder " + platform::path_to_utf8(file.parent_path()) +
               " is missing.";
    }
    {
        std::ofstream probe(file, std::ios::binary | std::ios::trunc);
        if (probe) {
            probe.close();
            (void)remove_preview_file();
            return std::nullopt;
        }
    }
    return "The preview image cannot be saved in " + platform::path_to_utf8(file.parent_path()) +
           ": the folder cannot be written.";
}

// What the page shows of a link beside its thumbnail.
struct PreviewFacts {
    std::string title;
    std::string uploader;
    std::optional<double> duration;  // seconds
};

// Whether the preview was saved, and what yt-dlp said when it failed.
struct PreviewOutcome {
    bool success = false;
    std::optional<std::string> error;
    std::string subtitles = "[]";  // the item's subtitle tracks, as JSON
    PreviewFacts facts = {};
};

std::string string_field(const nlohmann::json& item, const char* key) {
    const auto found = item.find(key);
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

PreviewFacts preview_facts(const nlohmann::json& item) {
    PreviewFacts facts{string_field(item, "title"), string_field(item, "uploader"), std::nullopt};
    if (facts.uploader.empty()) facts.uploader = string_field(item, "channel");
    const auto duration = item.find("duration");
    if (duration != item.end() && duration->is_number()) facts.duration = duration->get<double>();
    return facts;
}

PreviewOutcome save_preview(const std::string& url, const tools::ToolManager& tools) {
    if (!remove_preview_file()) {
        return {false, "The earlier preview image " + platform::path_to_utf8(settings::data_places().preview_file()) +
                           " cannot be replaced."};
    }
    const auto ytdlp = tools::find_tool("yt-dlp");
    if (!ytdlp) return {};
    const auto ffmpeg = tools::find_tool("ffmpeg");
    std::optional<std::filesystem::path> ffmpeg_location;
    if (ffmpeg) ffmpeg_location = ffmpeg->path.parent_path();
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) return {false, cookies.error(), {}};
    const RunProxy proxy;
    if (proxy.error()) return {false, proxy.error(), {}};

    const DownloaderRun run = run_downloader(
        ytdlp->path,
        preview_arguments(url, ffmpeg_location, tools.js_runtimes_for(*ytdlp), cookies.arguments(),
                          proxy.arguments()), nullptr);
    if (!run.item) {
        if (!run.last_error) return {};
        std::string description = *run.last_error;
        for (const std::string& warning : run.runtime_warnings) description += "\n" + warning;
        return {false, std::move(description)};
    }
    const std::string subtitles = subtitle_tracks_json(*run.item);
    const PreviewFacts facts = preview_facts(*run.item);
    const auto thumbnail = run.item->find("thumbnail");
    if (thumbnail == run.item->end() || !thumbnail->is_string()) return {false, std::nullopt, subtitles, facts};
    const std::string address = thumbnail->get<std::string>();
    if (address.empty()) return {false, std::nullopt, subtitles, facts};
    // Kept only when it is an image of a size a thumbnail has, and written
    // whole: a site's page decides this address.
    const auto image = fetch_image(address);
    if (!image) return {false, std::nullopt, subtitles, facts};
    if (!platform::write_file_atomically(settings::data_places().preview_file(), *image)) {
        return {true, std::nullopt, subtitles, facts};
    }
    return {false, preview_folder_problem(), subtitles, facts};
}

}  // namespace

void fetch_preview(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools,
                   const DownloadQueue& queue) {
    const std::string url = clean_media_url(text::FormFields::from_request(request).get_or("url", ""));
    if (const auto refusal = not_a_link_refusal(url); !refusal.empty()) {
        response.status = 400;
        response.set_content(
            text::JsonObjectWriter().boolean("success", false).string("error", refusal).null("details").null("action").str(),
            "application/json");
        return;
    }
    const auto cancellations = queue.cancellations();
    PreviewOutcome outcome;
    try {
        outcome = save_preview(url, tools);
    } catch (...) {
        outcome = {};  // a preview never fails the page; it just is not shown
    }
    // Looked at after the file is written: a cancelled download removes the
    // preview when it ends, and this catches one written after that.
    if (queue.cancellations() != cancellations) {
        (void)remove_preview_file();
        outcome = {};
    }
    text::JsonObjectWriter json;
    json.boolean("success", outcome.success);
    // Only where the item has some: an answer without tracks stays as it was.
    if (outcome.subtitles != "[]") json.raw("subtitles", outcome.subtitles);
    if (outcome.success) {
        json.string("title", outcome.facts.title).string("uploader", outcome.facts.uploader);
        if (outcome.facts.duration) {
            json.number("duration", *outcome.facts.duration);
        } else {
            json.null("duration");
        }
    }
    // What yt-dlp said, in the words the download's error card uses.
    if (!outcome.success && outcome.error) write_failure(json, shown_failure(*outcome.error));
    response.set_content(json.str(), "application/json");
}

void get_preview_image(const httplib::Request&, httplib::Response& response) {
    std::ifstream in(settings::data_places().preview_file(), std::ios::binary);
    if (!in) {
        response.status = 404;
        return;
    }
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) {
        response.status = 404;
        return;
    }
    response.set_content(std::move(content), "image/jpeg");
}

}  // namespace orvane::download

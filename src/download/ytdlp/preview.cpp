#include "download/ytdlp/preview.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "download/jobs/queue.h"
#include "download/ytdlp/downloader.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/http_get.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "tools/tool_lookup.h"
#include "tools/tool_manager.h"

namespace orvane::download {

bool remove_preview_file() {
    std::error_code ec;
    std::filesystem::remove(PREVIEW_THUMB, ec);
    return !ec;
}

namespace {

bool save_preview(const std::string& url, const tools::ToolManager& tools) {
    if (!remove_preview_file()) return false;
    const auto ytdlp = tools::find_tool("yt-dlp");
    if (!ytdlp) return false;
    const auto ffmpeg = tools::find_tool("ffmpeg");
    std::optional<std::filesystem::path> ffmpeg_location;
    if (ffmpeg) ffmpeg_location = ffmpeg->path.parent_path();

    const DownloaderRun run = run_downloader(
        ytdlp->path, preview_arguments(url, ffmpeg_location, tools.js_runtimes_for(*ytdlp)), nullptr);
    if (!run.item) return false;
    const auto thumbnail = run.item->find("thumbnail");
    if (thumbnail == run.item->end() || !thumbnail->is_string()) return false;
    const std::string address = thumbnail->get<std::string>();
    if (address.empty()) return false;
    return platform::http_get_to_file(address, PREVIEW_THUMB);
}

}  // namespace

void fetch_preview(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools,
                   const DownloadQueue& queue) {
    const std::string url = clean_media_url(text::FormFields::from_request(request).get_or("url", ""));
    const auto cancellations = queue.cancellations();
    bool success = false;
    try {
        success = save_preview(url, tools);
    } catch (...) {
        success = false;  // a preview never fails the page; it just is not shown
    }
    // Looked at after the file is written: a cancelled download removes the
    // preview when it ends, and this catches one written after that.
    if (queue.cancellations() != cancellations) {
        (void)remove_preview_file();
        success = false;
    }
    response.set_content(text::JsonObjectWriter().boolean("success", success).str(),
                         "application/json");
}

void get_preview_image(const httplib::Request&, httplib::Response& response) {
    std::ifstream in(PREVIEW_THUMB, std::ios::binary);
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

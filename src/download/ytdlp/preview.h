#pragma once
// The thumbnail shown while a download runs.

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

class DownloadQueue;

// Removes the preview file if there is one; false when it exists but stays.
bool remove_preview_file();

// POST /fetch-preview: saves the item's thumbnail; {"success": true|false}.
// The page asks for it beside its download: when a download is cancelled
// while the preview is being fetched, the preview belonged to it and goes.
// `tools` finds yt-dlp and FFmpeg.
void fetch_preview(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools,
                   const DownloadQueue& queue);

// GET /get-preview-image: the saved thumbnail as image/jpeg, or 404.
void get_preview_image(const httplib::Request& request, httplib::Response& response);

}  // namespace orvane::download

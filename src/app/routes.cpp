#include "app/routes.h"

#include <httplib.h>

#include <array>

#include "app/shutdown.h"
#include "desktop/desktop_routes.h"
#include "download/download_control.h"
#include "download/preview.h"
#include "download/progress_stream.h"
#include "download/submit.h"
#include "download/tool_routes.h"
#include "settings/settings.h"
#include "web/page.h"

namespace orvane::app {

void index(const httplib::Request&, httplib::Response& response) {
    response.set_content(web::render_index_page(settings::get_saved_default_folder()),
                         "text/html; charset=utf-8");
}

std::span<const Route> route_table() {
    // The running download: /submit runs it, /cancel stops it, and the
    // preview of a cancelled one is dropped.
    static download::DownloadControl download_control;
    using httplib::Request;
    using httplib::Response;
    static constexpr std::array<Route, 12> routes = {{
        {"GET", "/", index},
        {"GET", "/select-folder", desktop::select_folder},
        {"GET", "/progress-stream", download::progress_stream},
        {"POST", "/fetch-preview",
         [](const Request& q, Response& r) { download::fetch_preview(q, r, download_control); }, true},
        {"GET", "/get-preview-image", download::get_preview_image},
        {"POST", "/open-folder", desktop::open_folder, true},
        {"POST", "/shutdown-server", shutdown_server},
        {"POST", "/submit", [](const Request& q, Response& r) { download::submit(q, r, download_control); }, true},
        {"POST", "/cancel", [](const Request& q, Response& r) { download::cancel(q, r, download_control); }},
        {"GET", "/tools", download::tools},
        {"POST", "/tools/update-ytdlp", download::tools_update_ytdlp},
        {"POST", "/tools/get-ffmpeg", download::tools_get_ffmpeg},
    }};
    return routes;
}

}  // namespace orvane::app

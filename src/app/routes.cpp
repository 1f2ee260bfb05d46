#include "app/routes.h"

#include <httplib.h>

#include "app/shutdown.h"
#include "desktop/desktop_routes.h"
#include "download/jobs/download_control.h"
#include "download/jobs/submit.h"
#include "download/progress/progress_stream.h"
#include "download/ytdlp/preview.h"
#include "settings/cookies_routes.h"
#include "settings/settings.h"
#include "tools/tool_routes.h"
#include "web/page.h"

namespace orvane::app {

void index(const httplib::Request&, httplib::Response& response) {
    response.set_content(web::render_index_page(settings::get_saved_default_folder()),
                         "text/html; charset=utf-8");
}

std::vector<Route> route_table(tools::ToolManager& manager, download::DownloadControl& downloads) {
    // A handler that also takes the tool manager, with `manager` bound in.
    const auto with_tools = [&manager](auto handler) {
        return [&manager, handler](const httplib::Request& request, httplib::Response& response) {
            handler(request, response, manager);
        };
    };
    // A download handler: /submit runs the download, /cancel stops it, and
    // the preview of a cancelled one is dropped.
    const auto with_download = [&manager, &downloads](auto handler) {
        return [&manager, &downloads, handler](const httplib::Request& request, httplib::Response& response) {
            handler(request, response, manager, downloads);
        };
    };
    return {
        {"GET", "/", index},
        {"GET", "/select-folder", desktop::select_folder},
        {"GET", "/select-cookies-file", desktop::select_cookies_file},
        {"GET", "/cookies-setting", settings::cookies_setting},
        {"POST", "/cookies-setting", settings::set_cookies_setting, true},
        {"GET", "/progress-stream", download::progress_stream},
        {"POST", "/fetch-preview", with_download(download::fetch_preview), true},
        {"GET", "/get-preview-image", download::get_preview_image},
        {"POST", "/open-folder", desktop::open_folder, true},
        {"POST", "/shutdown-server", shutdown_server},
        // A cancel counts for a download from the moment its request arrives.
        {"POST", "/submit", with_download(download::submit), true, [&downloads] { return downloads.arriving(); }},
        {"POST", "/cancel",
         [&downloads](const httplib::Request& request, httplib::Response& response) {
             download::cancel(request, response, downloads);
         }},
        {"GET", "/tools", with_tools(tools::tools)},
        {"POST", "/tools/update-ytdlp", with_tools(tools::tools_update_ytdlp)},
        {"POST", "/tools/get-ffmpeg", with_tools(tools::tools_get_ffmpeg)},
        {"POST", "/tools/get-deno", with_tools(tools::tools_get_deno)},
    };
}

}  // namespace orvane::app

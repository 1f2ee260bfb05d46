#include "app/routes.h"

#include <httplib.h>

#include <memory>

#include "app/shutdown.h"
#include "desktop/desktop_routes.h"
#include "desktop/download_notices.h"
#include "download/jobs/history.h"
#include "download/jobs/playlist_route.h"
#include "download/jobs/queue.h"
#include "download/jobs/queue_routes.h"
#include "download/jobs/submit.h"
#include "download/jobs/thumbnails.h"
#include "download/progress/progress_stream.h"
#include "download/ytdlp/preview.h"
#include "settings/cookies_routes.h"
#include "settings/settings.h"
#include "settings/settings_routes.h"
#include "tools/tool_routes.h"
#include "web/page.h"

namespace orvane::app {

void index(const httplib::Request&, httplib::Response& response) {
    response.set_content(web::render_index_page(settings::get_saved_default_folder()),
                         "text/html; charset=utf-8");
}

std::vector<Route> route_table(tools::ToolManager& manager, download::DownloadQueue& queue) {
    static desktop::PageFocus unread;
    return route_table(manager, queue, unread);
}

std::vector<Route> route_table(tools::ToolManager& manager, download::DownloadQueue& queue,
                               desktop::PageFocus& focus) {
    // A handler that also takes the tool manager, with `manager` bound in.
    const auto with_tools = [&manager](auto handler) {
        return [&manager, handler](const httplib::Request& request, httplib::Response& response) {
            handler(request, response, manager);
        };
    };
    // A handler bound to the queue, which owns every download.
    const auto with_queue = [&queue](auto handler) {
        return [&queue, handler](const httplib::Request& request, httplib::Response& response) {
            handler(request, response, queue);
        };
    };
    const auto with_history = [&queue](auto handler) {
        return [&queue, handler](const httplib::Request& request, httplib::Response& response) {
            handler(request, response, queue.history());
        };
    };
    // The thumbnails the page has seen, owned by their route.
    const auto thumbnails = std::make_shared<download::ThumbnailCache>();
    return {
        {"GET", "/", index},
        {"GET", "/select-folder", desktop::select_folder},
        {"GET", "/select-cookies-file", desktop::select_cookies_file},
        {"GET", "/cookies-setting", settings::cookies_setting},
        {"POST", "/cookies-setting", settings::set_cookies_setting, true},
        {"GET", "/progress-stream",
         [&queue](const httplib::Request& request, httplib::Response& response) {
             download::progress_stream(request, response, [&queue] { return queue.progress(); });
         }},
        {"POST", "/fetch-preview",
         [&manager, &queue](const httplib::Request& request, httplib::Response& response) {
             // The preview of a download cancelled meanwhile is dropped.
             download::fetch_preview(request, response, manager, queue);
         },
         true},
        {"GET", "/get-preview-image", download::get_preview_image},
        {"POST", "/open-folder", desktop::open_folder, true},
        {"POST", "/open-download-folder", desktop::open_download_folder, true},
        {"POST", "/open-file",
         [&queue](const httplib::Request& request, httplib::Response& response) {
             // Only files the queue or the history saved: found by id.
             desktop::open_file(request, response, [&queue](std::string_view id) {
                 const std::string key(id);
                 if (auto file = queue.saved_file(key)) return file;
                 return queue.history().saved_file(key);
             });
         },
         true},
        {"POST", "/shutdown-server", shutdown_server},
        // A cancel counts for a download from the moment its request arrives.
        {"POST", "/submit", with_queue(download::submit), true, [&queue] {
             auto arrival = queue.arriving();
             return ArrivalHold{std::move(arrival.until_handled), std::move(arrival.until_answered)};
         }},
        {"POST", "/cancel",
         [&queue](const httplib::Request& request, httplib::Response& response) {
             download::cancel(request, response, queue);
         }},
        {"GET", "/queue", with_queue(download::get_queue)},
        {"POST", "/queue", with_queue(download::post_queue), true},
        {"POST", "/queue/remove", with_queue(download::queue_remove), true},
        {"POST", "/queue/move", with_queue(download::queue_move), true},
        {"POST", "/queue/retry-subtitles", with_queue(download::queue_retry_subtitles), true},
        {"GET", "/queue-stream", with_queue(download::queue_stream)},
        {"GET", "/queue/thumbnail",
         [&queue, thumbnails](const httplib::Request& request, httplib::Response& response) {
             download::queue_thumbnail(request, response, queue, *thumbnails);
         }},
        {"GET", "/history", with_history(download::get_history)},
        {"POST", "/history/remove", with_history(download::history_remove), true},
        {"POST", "/history/clear", with_history(download::history_clear)},
        {"POST", "/playlist", with_tools(download::playlist), true},
        {"GET", "/tools", with_tools(tools::tools)},
        {"POST", "/tools/update-ytdlp", with_tools(tools::tools_update_ytdlp)},
        {"POST", "/tools/get-ffmpeg", with_tools(tools::tools_get_ffmpeg)},
        {"POST", "/tools/get-deno", with_tools(tools::tools_get_deno)},
        {"GET", "/settings", settings::get_settings},
        {"POST", "/settings", with_tools(settings::post_settings), true},
        {"POST", "/page-focus",
         [&focus](const httplib::Request& request, httplib::Response& response) {
             desktop::page_focus(request, response, focus);
         },
         true},
    };
}

}  // namespace orvane::app

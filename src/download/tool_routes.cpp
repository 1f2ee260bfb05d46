#include "download/tool_routes.h"

#include <httplib.h>

#include "download/tool_status.h"
#include "download/ytdlp_update.h"
#include "text/json_writer.h"

namespace orvane::download {

namespace {

std::string update_json(const UpdateStatus& update) {
    text::JsonObjectWriter json;
    json.string("state", update.state);
    if (update.message) {
        json.string("message", *update.message);
    } else {
        json.null("message");
    }
    if (update.percent) {
        json.number("percent", *update.percent);
    } else {
        json.null("percent");
    }
    return json.str();
}

}  // namespace

std::string tools_json() {
    const ToolReport report = tool_status.current();
    return "{" + tool_report_members(report) + ", \"update\": " + update_json(current_update_status()) +
           "}";
}

void tools(const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(tools_json(), "application/json");
}

void tools_update_ytdlp(const httplib::Request&, httplib::Response& response) {
    // Nothing in the request is read: where yt-dlp comes from is fixed.
    switch (start_ytdlp_update()) {
        case UpdateStart::refused_download_running:
            response.status = 409;
            response.set_content(
                text::JsonObjectWriter()
                    .string("error", "yt-dlp cannot be updated while a download runs.")
                    .str(),
                "application/json");
            return;
        case UpdateStart::started:
        case UpdateStart::already_running:
            response.status = 202;
            response.set_content(update_json(current_update_status()), "application/json");
            return;
    }
}

}  // namespace orvane::download

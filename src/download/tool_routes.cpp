#include "download/tool_routes.h"

#include <httplib.h>

#include "download/ffmpeg_fetch.h"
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

void error_reply(httplib::Response& response, int status, const std::string& error) {
    response.status = status;
    response.set_content(text::JsonObjectWriter().string("error", error).str(), "application/json");
}

void fetch_reply(httplib::Response& response, UpdateStart start, const std::string& refusal) {
    switch (start) {
        case UpdateStart::refused_download_running:
            error_reply(response, 409, refusal);
            return;
        case UpdateStart::started:
        case UpdateStart::already_running:
            response.status = 202;
            response.set_content(update_json(current_update_status()), "application/json");
            return;
    }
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

// Nothing in either request is read: where the tools come from is fixed.
void tools_update_ytdlp(const httplib::Request&, httplib::Response& response) {
    fetch_reply(response, start_ytdlp_update(), "yt-dlp cannot be updated while a download runs.");
}

void tools_get_ffmpeg(const httplib::Request&, httplib::Response& response) {
    if (!ffmpeg_fetch_offered()) {
        error_reply(response, 501,
                    "Orvane does not fetch FFmpeg here: install your distribution's \"ffmpeg\" package.");
        return;
    }
    fetch_reply(response, start_ffmpeg_fetch(), "FFmpeg cannot be fetched while a download runs.");
}

}  // namespace orvane::download

#include "tools/tool_routes.h"

#include <httplib.h>

#include "text/json_writer.h"
#include "tools/tool_manager.h"

namespace orvane::tools {

namespace {

std::string fetch_json(const FetchStatus& fetch) {
    text::JsonObjectWriter json;
    json.string("state", fetch_state_name(fetch.state));
    if (fetch.message) {
        json.string("message", *fetch.message);
    } else {
        json.null("message");
    }
    if (fetch.details) json.string("details", *fetch.details);
    if (fetch.percent) {
        json.number("percent", *fetch.percent);
    } else {
        json.null("percent");
    }
    return json.str();
}

void error_reply(httplib::Response& response, int status, const std::string& error) {
    response.status = status;
    response.set_content(text::JsonObjectWriter().string("error", error).str(), "application/json");
}

void fetch_reply(ToolManager& manager, httplib::Response& response, FetchStart start,
                 const std::string& refusal) {
    switch (start) {
        case FetchStart::refused_download_running:
            error_reply(response, 409, refusal);
            return;
        case FetchStart::started:
        case FetchStart::already_running:
            response.status = 202;
            response.set_content(fetch_json(manager.fetch_status()), "application/json");
            return;
    }
}

}  // namespace

std::string tools_json(ToolManager& manager) {
    const ToolReport report = manager.report();
    // "update" names the fetch of either tool: the page has always read it there.
    return "{" + tool_report_members(report) + ", \"update\": " + fetch_json(manager.fetch_status()) + "}";
}

void tools(const httplib::Request&, httplib::Response& response, ToolManager& manager) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(tools_json(manager), "application/json");
}

// Nothing in either request is read: where the tools come from is fixed.
void tools_update_ytdlp(const httplib::Request&, httplib::Response& response, ToolManager& manager) {
    fetch_reply(manager, response, manager.start_ytdlp_update(), "yt-dlp cannot be updated while a download runs.");
}

void tools_get_ffmpeg(const httplib::Request&, httplib::Response& response, ToolManager& manager) {
    if (!ToolManager::ffmpeg_fetch_offered()) {
        error_reply(response, 501,
                    "Orvane does not fetch FFmpeg here: install your distribution's \"ffmpeg\" package.");
        return;
    }
    fetch_reply(manager, response, manager.start_ffmpeg_fetch(), "FFmpeg cannot be fetched while a download runs.");
}

void tools_get_deno(const httplib::Request&, httplib::Response& response, ToolManager& manager) {
    fetch_reply(manager, response, manager.start_deno_fetch(), "Deno cannot be fetched while a download runs.");
}

}  // namespace orvane::tools

#pragma once
// GET /tools, POST /tools/update-ytdlp, /tools/get-ffmpeg and /tools/get-deno, each
// working on the tool manager the route table binds in.

#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {

class ToolManager;

// The cached tool report and the fetch's progress, as JSON.
void tools(const httplib::Request& request, httplib::Response& response, ToolManager& manager);

// Starts a yt-dlp update (or joins the one running); 409 while a download runs.
void tools_update_ytdlp(const httplib::Request& request, httplib::Response& response, ToolManager& manager);

// Starts fetching FFmpeg (or joins the fetch running); 409 while a download
// runs, 501 where FFmpeg comes from the system.
void tools_get_ffmpeg(const httplib::Request& request, httplib::Response& response, ToolManager& manager);

// Starts fetching Deno (or joins the fetch running); 409 while a download runs.
void tools_get_deno(const httplib::Request& request, httplib::Response& response, ToolManager& manager);

// The tools JSON: the report members plus "update".
std::string tools_json(ToolManager& manager);

}  // namespace orvane::tools

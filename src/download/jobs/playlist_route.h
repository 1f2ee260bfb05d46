#pragma once
// POST /playlist: the entries of the playlist a link names, for the page to
// choose from before it queues them.

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// {"playlist": true|false, "title": ..., "entries": [{"url", "title",
// "duration", "available"}]}; 400 {"error"} without a link, 502 {"error"}
// when yt-dlp gives no listing in time.
void playlist(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools);

}  // namespace orvane::download

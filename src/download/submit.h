#pragma once
// POST /submit: one whole download, from reset to reply, on its request thread.

#include <nlohmann/json.hpp>

#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// `tools` finds yt-dlp and FFmpeg, holds the gate a download takes, and
// says what a download is told while a tool is being fetched.
void submit(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools);

// The item's title as text: "Converted_Video" when absent, the first element
// of a list, the generic printed form of any other value.
std::string title_text(const nlohmann::json& item);

}  // namespace orvane::download

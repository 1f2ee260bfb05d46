#pragma once
// POST /submit: one whole download, from reset to reply, on its request thread.

#include <nlohmann/json.hpp>

#include <string>

#include "download/jobs/download_control.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// Runs under `control`, which a cancel asks to stop it: then its children
// end at once, every file it wrote goes, and it answers with the error
// fragment of CANCELLED_MESSAGE. `tools` finds yt-dlp and FFmpeg, holds the
// gate a download takes, and says what a download is told while a tool is
// being fetched.
void submit(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools,
            DownloadControl& control);

// The item's title as text: "Converted_Video" when absent, the first element
// of a list, the generic printed form of any other value.
std::string title_text(const nlohmann::json& item);

}  // namespace orvane::download

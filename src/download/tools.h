#pragma once
// Where yt-dlp and FFmpeg are found: the tool folder first, then PATH.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace orvane::download {

// The folder holding the running executable.
std::filesystem::path ffmpeg_bin();

// The environment every tool runs in: the start-up one with the tool folder
// first on PATH, so that what yt-dlp starts is taken from there too.
platform::Environment tool_environment();

struct Tool {
    std::filesystem::path path;
    bool in_tool_folder = false;
};

// "yt-dlp" or "ffmpeg": the tool folder first, then PATH.
std::optional<Tool> find_tool(const std::string& name);

// The user-facing sentence for a tool that is not there.
std::string missing_tool_message(const std::string& name);

}  // namespace orvane::download

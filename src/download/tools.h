#pragma once
// Where yt-dlp and FFmpeg are found: the tool folder first, then PATH.

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::download {

// The folder holding the running executable.
std::filesystem::path ffmpeg_bin();

// Puts the tool folder first on PATH (only when it is not first already),
// under one process-wide lock, so downloaders started now find its tools.
void put_tool_folder_first_on_path();

struct Tool {
    std::filesystem::path path;
    bool in_tool_folder = false;
};

// "yt-dlp" or "ffmpeg": the tool folder first, then PATH.
std::optional<Tool> find_tool(const std::string& name);

// The user-facing sentence for a tool that is not there.
std::string missing_tool_message(const std::string& name);

}  // namespace orvane::download

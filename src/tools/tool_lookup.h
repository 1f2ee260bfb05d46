#pragma once
// Where yt-dlp, FFmpeg and the other tools are found: the executable's
// folder first (portable use), then the user tools folder, then PATH.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace orvane::tools {

// The folder holding the running executable.
std::filesystem::path ffmpeg_bin();

enum class ToolSource { executable_folder, user_tools_folder, path };

// "executable folder", "user tools folder" or "PATH".
std::string_view source_name(ToolSource source);

struct Tool {
    std::filesystem::path path;
    ToolSource source = ToolSource::path;
};

// The three places, in lookup order.
struct ToolPlaces {
    std::filesystem::path executable_folder;
    std::filesystem::path user_tools_folder;
    std::function<std::optional<std::filesystem::path>(std::string_view file)> on_path;
};

// This process's places: its own folder, the user tools folder and PATH.
ToolPlaces tool_places();

// A tool by name ("yt-dlp", "ffmpeg", "deno"...) in the given places.
std::optional<Tool> find_tool_in(std::string_view name, const ToolPlaces& places);

// The same in this process's places.
std::optional<Tool> find_tool(const std::string& name);

// The user-facing sentence for a tool that is not there.
std::string missing_tool_message(const std::string& name);

// `environment` with the folders of `places` that are not PATH itself (the
// executable's folder, then the user tools folder) first on PATH, so that a
// child looking a program up on PATH finds what find_tool_in finds: yt-dlp
// then takes FFmpeg and the JavaScript runtime from where the tool report
// says they are. PATH is left as it is when it begins with them already.
platform::Environment with_tool_folders_on_path(
    platform::Environment environment, const ToolPlaces& places,
    platform::EnvironmentRules rules = platform::native_environment_rules());

// The environment every tool runs in: the start-up one with this process's
// tool folders first on PATH.
platform::Environment tool_environment();

}  // namespace orvane::tools

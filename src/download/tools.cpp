#include "download/tools.h"

#include "platform/paths.h"

namespace orvane::download {

namespace {

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}
}  // namespace

std::filesystem::path ffmpeg_bin() { return platform::executable_folder(); }

platform::Environment tool_environment() {
    return platform::with_folder_first_on_path(platform::start_environment(),
                                               platform::path_to_utf8(ffmpeg_bin()));
}

std::string_view source_name(ToolSource source) {
    switch (source) {
        case ToolSource::executable_folder: return "executable folder";
        case ToolSource::user_tools_folder: return "user tools folder";
        case ToolSource::path: return "PATH";
    }
    return "PATH";
}

ToolPlaces tool_places() {
    return {ffmpeg_bin(), platform::user_tools_folder(),
            [](std::string_view file) { return platform::find_on_path(file); }};
}

std::optional<Tool> find_tool_in(std::string_view name, const ToolPlaces& places) {
    const std::string file = platform::executable_name(name);
    if (!places.executable_folder.empty() && is_file(places.executable_folder / file)) {
        return Tool{places.executable_folder / file, ToolSource::executable_folder};
    }
    if (!places.user_tools_folder.empty() && is_file(places.user_tools_folder / file)) {
        return Tool{places.user_tools_folder / file, ToolSource::user_tools_folder};
    }
    if (places.on_path) {
        if (auto found = places.on_path(file)) return Tool{*found, ToolSource::path};
    }
    return std::nullopt;
}

std::optional<Tool> find_tool(const std::string& name) { return find_tool_in(name, tool_places()); }

std::string missing_tool_message(const std::string& name) {
    const std::string file = platform::executable_name(name);
    return file + " was not found. Orvane looks for it in its own folder (" +
           platform::path_to_utf8(ffmpeg_bin()) + "), then in its tools folder (" +
           platform::path_to_utf8(platform::user_tools_folder()) +
           ") and then in the folders listed in PATH.";
}

}  // namespace orvane::download

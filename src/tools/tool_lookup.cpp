#include "tools/tool_lookup.h"

#include "platform/paths.h"

namespace orvane::tools {

using platform::is_file;

std::filesystem::path ffmpeg_bin() { return platform::executable_folder(); }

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

platform::Environment with_tool_folders_on_path(platform::Environment environment, const ToolPlaces& places,
                                                platform::EnvironmentRules rules) {
    std::vector<std::string> folders;
    for (const auto* folder : {&places.executable_folder, &places.user_tools_folder}) {
        if (!folder->empty()) folders.push_back(platform::path_to_utf8(*folder));
    }
    return platform::with_folders_first_on_path(std::move(environment), folders, rules);
}

platform::Environment tool_environment() {
    return with_tool_folders_on_path(platform::start_environment(), tool_places());
}

}  // namespace orvane::tools

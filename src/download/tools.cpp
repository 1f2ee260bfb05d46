#include "download/tools.h"

#include "platform/paths.h"

namespace orvane::download {

std::filesystem::path ffmpeg_bin() { return platform::executable_folder(); }

platform::Environment tool_environment() {
    return platform::with_folder_first_on_path(platform::start_environment(),
                                               platform::path_to_utf8(ffmpeg_bin()));
}

std::optional<Tool> find_tool(const std::string& name) {
    const std::string file = platform::executable_name(name);
    const std::filesystem::path local = ffmpeg_bin() / file;
    std::error_code ec;
    if (std::filesystem::is_regular_file(local, ec)) return Tool{local, true};
    if (const auto found = platform::find_on_path(file)) return Tool{*found, false};
    return std::nullopt;
}

std::string missing_tool_message(const std::string& name) {
    const std::string file = platform::executable_name(name);
    return file + " was not found. Orvane looks for it in its own folder (" +
           platform::path_to_utf8(ffmpeg_bin()) + ") and then in the folders listed in PATH.";
}

}  // namespace orvane::download

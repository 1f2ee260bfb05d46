#include "download/tools.h"

#include <mutex>

#include "platform/paths.h"

namespace orvane::download {

namespace {
std::mutex path_lock;
}

std::filesystem::path ffmpeg_bin() { return platform::executable_folder(); }

void put_tool_folder_first_on_path() {
    const std::string folder = platform::path_to_utf8(ffmpeg_bin());
    const std::lock_guard lock(path_lock);
    const std::string current = platform::get_search_path();
    const std::string first = current.substr(0, current.find(platform::search_path_separator()));
    if (first == folder) return;
    platform::set_search_path(current.empty() ? folder
                                              : folder + platform::search_path_separator() + current);
}

std::optional<Tool> find_tool(const std::string& name) {
    const std::string file = platform::executable_name(name);
    const std::filesystem::path local = ffmpeg_bin() / file;
    std::error_code ec;
    if (std::filesystem::is_regular_file(local, ec)) return Tool{local, true};
    std::optional<std::filesystem::path> found;
    {
        const std::lock_guard lock(path_lock);
        found = platform::find_on_path(file);
    }
    if (found) return Tool{*found, false};
    return std::nullopt;
}

std::string missing_tool_message(const std::string& name) {
    const std::string file = platform::executable_name(name);
    return file + " was not found. Orvane looks for it in its own folder (" +
           platform::path_to_utf8(ffmpeg_bin()) + ") and then in the folders listed in PATH.";
}

}  // namespace orvane::download

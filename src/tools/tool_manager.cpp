#include "tools/tool_manager.h"

#include "platform/tool_files.h"
#include "tools/deno_fetch.h"
#include "tools/ffmpeg_fetch.h"
#include "tools/ytdlp_update.h"

namespace orvane::tools {

// A finished fetch has the report worked out again before the page hears
// "done", so that the status then names the new copy.
ToolManager::ToolManager(ToolStatusCache::Inspect inspect)
    : status_(std::move(inspect)), fetch_(gate_, [this] { status_.refresh_now(); }) {}

FetchStart ToolManager::start_ytdlp_update() {
    return fetch_.start({"Updating yt-dlp…", "yt-dlp is being updated.", "yt-dlp could not be updated: ",
                         [](const std::function<void(double)>& on_percent) {
                             return update_ytdlp(process_release_source(), tool_folder(), on_percent);
                         }});
}

FetchStart ToolManager::start_ffmpeg_fetch() {
    return fetch_.start({"Getting FFmpeg…", "FFmpeg is being fetched.", "FFmpeg could not be fetched: ",
                         [](const std::function<void(double)>& on_percent) {
                             return fetch_ffmpeg(process_release_source(), tool_folder(),
                                                 platform::system_zip_reader().value_or(std::filesystem::path{}),
                                                 on_percent);
                         }});
}

FetchStart ToolManager::start_deno_fetch() {
    return fetch_.start({"Getting Deno…", "Deno is being fetched.", "Deno could not be fetched: ",
                         [](const std::function<void(double)>& on_percent) {
                             return fetch_deno(process_release_source(), tool_folder(), on_percent);
                         }});
}

bool ToolManager::ffmpeg_fetch_offered() { return tools::ffmpeg_fetch_offered(); }

std::optional<std::string> ToolManager::js_runtimes_for(const Tool& ytdlp) const {
    return tools::js_runtimes_for(status_.current(), ytdlp);
}

std::string ToolManager::old_ytdlp_hint() const {
    const auto report = status_.latest();
    return report ? tools::old_ytdlp_hint(*report) : std::string();
}

}  // namespace orvane::tools

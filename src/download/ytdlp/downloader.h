#pragma once
// One run of yt-dlp as a child process.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/progress/progress.h"

namespace orvane::download {

struct DownloaderRun {
    bool started = false;
    std::string start_error;
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;      // that signal, where the platform has signals
    std::optional<nlohmann::json> item;     // the last item line, if any
    std::optional<std::string> last_error;  // the last "ERROR: " description
    std::vector<std::string> runtime_warnings;  // warnings that explain missing YouTube formats
    std::optional<std::string> live_status;  // where the arguments asked for it
};

// Runs the downloader on the calling thread and waits for it. With a
// `progress` record, every progress line goes to ytdl_progress_hook for it as
// it arrives. The child is ended if this process ends first, and with its
// whole tree as soon as `stop` is asked. `on_post_processing` is told when
// yt-dlp says it has fetched everything and turns to its post-processing.
DownloaderRun run_downloader(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments, ProgressStore* progress,
                             const std::stop_token& stop = {},
                             const std::function<void()>& on_post_processing = {});

}  // namespace orvane::download

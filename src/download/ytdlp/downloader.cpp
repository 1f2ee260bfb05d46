#include "download/ytdlp/downloader.h"

#include "download/progress/progress.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/ytdlp_output.h"
#include "tools/program_run.h"

namespace orvane::download {

DownloaderRun run_downloader(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments, ProgressStore* progress,
                             const std::stop_token& stop, const std::function<void()>& on_post_processing) {
    DownloaderRun run;
    const auto on_stdout = [&](std::string_view line) {
        if (progress) {
            if (const auto report = parse_progress_line(line)) {
                ytdl_progress_hook(*progress, *report);
                return;
            }
        }
        if (line == POST_PROCESSING_MARKER) {
            if (on_post_processing) on_post_processing();
        } else if (auto item = parse_item_line(line)) {
            run.item = std::move(item);
        } else if (auto live_status = parse_live_status_line(line)) {
            run.live_status = std::move(live_status);
        }
    };
    const auto on_stderr = [&](std::string_view line) {
        if (auto error = parse_error_line(line)) {
            run.last_error = std::move(error);
        } else if (auto warning = parse_warning_line(line)) {
            // yt-dlp says each of these once; a few are enough to explain.
            if (is_runtime_warning(*warning) && run.runtime_warnings.size() < 4) {
                run.runtime_warnings.push_back(std::move(*warning));
            }
        }
    };
    const auto outcome = tools::run_tool(program, arguments, stop, on_stdout, on_stderr);
    run.started = outcome.started;
    run.start_error = outcome.start_error;
    run.exit_code = outcome.exit_code;
    run.signal = outcome.signal;
    return run;
}

}  // namespace orvane::download

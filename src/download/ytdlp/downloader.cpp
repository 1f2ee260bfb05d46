#include "download/ytdlp/downloader.h"

#include "download/progress/progress.h"
#include "download/ytdlp/ytdlp_output.h"
#include "tools/program_run.h"

namespace orvane::download {

DownloaderRun run_downloader(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments, ProgressStore* progress,
                             const std::stop_token& stop) {
    DownloaderRun run;
    const auto on_stdout = [&](std::string_view line) {
        if (progress) {
            if (const auto report = parse_progress_line(line)) {
                ytdl_progress_hook(*progress, *report);
                return;
            }
        }
        if (auto item = parse_item_line(line)) run.item = std::move(item);
    };
    const auto on_stderr = [&](std::string_view line) {
        if (auto error = parse_error_line(line)) run.last_error = std::move(error);
    };
    const auto outcome = tools::run_tool(program, arguments, stop, on_stdout, on_stderr);
    run.started = outcome.started;
    run.start_error = outcome.start_error;
    run.exit_code = outcome.exit_code;
    run.signal = outcome.signal;
    return run;
}

}  // namespace orvane::download

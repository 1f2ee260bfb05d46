#pragma once
// The one fetch of a tool that may run at a time (the yt-dlp update or the
// FFmpeg fetch), on a thread of its own, with the status the page polls.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tools/release_fetch.h"
#include "tools/work_gate.h"

namespace orvane::tools {

enum class FetchState { idle, running, done, failed };

// "idle", "running", "done" or "failed", as GET /tools writes them.
std::string_view fetch_state_name(FetchState state);

// The fetch as the page sees it.
struct FetchStatus {
    FetchState state = FetchState::idle;
    std::optional<std::string> message;
    std::optional<std::string> details;  // a failure's own text, where the message is plain words
    std::optional<double> percent;
};

// Reply to a fetch request from the page or the tray.
enum class FetchStart { started, already_running, refused_download_running };

// One fetch of a tool: what the status says while it runs, what a download
// is told meanwhile, and the work itself.
struct ToolFetch {
    std::string running_message;
    std::string download_refusal;
    std::string failure_prefix;  // before an unexpected error's text
    std::function<ToolFetchResult(const std::function<void(double)>& on_percent)> run;
};

class FetchJob {
public:
    // `gate` is shared with the downloads. `before_end` runs on the fetch's
    // thread once its work is over and before its status says so.
    FetchJob(WorkGate& gate, std::function<void()> before_end);
    // Waits for a fetch that is running.
    ~FetchJob();
    FetchJob(const FetchJob&) = delete;
    FetchJob& operator=(const FetchJob&) = delete;

    // Starts `fetch` on the job's thread, unless a fetch runs (then it joins
    // that one) or a download runs (then nothing happens at all).
    FetchStart start(ToolFetch fetch);

    [[nodiscard]] FetchStatus status() const;

    // What a download is told while a fetch runs ("yt-dlp is being updated.").
    [[nodiscard]] std::string download_refusal() const;

private:
    void run(const ToolFetch& fetch);
    void set_status(FetchStatus next);

    WorkGate& gate_;
    std::function<void()> before_end_;
    mutable std::mutex lock_;
    FetchStatus status_;
    std::string download_refusal_;
    std::mutex thread_lock_;
    std::thread thread_;
};

}  // namespace orvane::tools

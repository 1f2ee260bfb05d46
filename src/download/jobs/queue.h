#pragma once
// The download queue: the one owner of every download, and the only thing
// that starts one. A link travels through its rooms in this order:
//   queue_routes   POST /queue and the other routes, HTTP to calls;
//   queue          this front: each call to the room it belongs to;
//   queue_list     the item in the list, and queue.json;
//   queue_lookups  its page read once, the information kept in queue-info/;
//   queue_scheduler  its turn (one download at a time, conversions beside
//                  it), its job (job_run: yt-dlp, the MP4 step, the saved
//                  file) and its entry in the history;
//   queue_events   every change on its way to the streams.
// /submit (submit, submit_wait) hands its one download to the same queue.
//
// Threads: the route handlers, the scheduler's worker and the lookup thread
// share the list under one lock (queue_state.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "download/jobs/history.h"
#include "download/jobs/job_run.h"
#include "download/jobs/queue_list.h"
#include "download/jobs/queue_lookups.h"
#include "download/jobs/queue_scheduler.h"
#include "download/jobs/queue_state.h"
#include "download/jobs/submit_wait.h"
#include "download/progress/progress.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

class DownloadQueue {
public:
    explicit DownloadQueue(tools::ToolManager& tools);
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Reads queue.json and history.json from `folder` (beside config.json)
    // and starts the worker: a download that was running when the program
    // ended is queued again at the front. An unreadable queue.json is set
    // aside as queue.json.bad, and notice() says so.
    void start(const std::filesystem::path& folder = ".");

    // The least time from one download's start to the next one's (none by
    // default); conversions never wait for it. Asked under the queue's lock
    // before each start: it must be quick (a value kept in memory). Set
    // before start().
    void set_download_gap(std::function<std::chrono::milliseconds()> gap) {
        scheduler_.set_download_gap(std::move(gap));
    }

    // Told of every download's start and end; set before start(), it must
    // outlive the queue.
    void set_activity(QueueActivity* activity) { scheduler_.set_activity(activity); }

    using Added = QueueList::Added;
    // Queues a download; the form's link must not be empty.
    Added add(const SubmitForm& form);

    // For /submit: why a download cannot start now (one is queued or runs, or
    // a tool is being fetched), or nullopt.
    [[nodiscard]] std::optional<std::string> refusal() { return submit_wait_.refusal(); }
    // Runs `form` at once when nothing is queued or runs, and waits for its
    // end; otherwise the refusal. The form's link must not be empty.
    std::variant<DownloadOutcome, std::string> run_alone(const SubmitForm& form) {
        return submit_wait_.run_alone(form);
    }

    using Change = QueueList::Change;
    // A queued item goes, a running one is cancelled (and goes once it has
    // ended), a finished one leaves the list.
    Change remove(const std::string& id);
    // Puts a queued item at `position` of the list, within the queued items.
    Change move(const std::string& id, std::size_t position, std::size_t& placed);
    // /cancel: stops the download that progress() follows: true when there
    // was one.
    bool cancel_running() { return scheduler_.cancel_followed(); }
    // /cancel with an id: stops that item's job, true when it ran.
    bool cancel(const std::string& id) { return scheduler_.cancel(id); }
    // How many downloads were cancelled so far: what a request made for a
    // download (its preview) while this changed belonged to a cancelled one.
    [[nodiscard]] std::uint64_t cancellations() const { return scheduler_.cancellations(); }

    // Held from the moment a /submit request's head is read: the first part
    // until its handler returns, the second until its answer is written. A
    // cancel while the first is held and nothing runs counts for it, and its
    // download never starts; the way out waits for the second.
    using Arrival = SubmitWait::Arrival;
    [[nodiscard]] Arrival arriving() { return submit_wait_.arriving(); }

    // For the way out of the process: nothing starts from now on, every
    // running job is cancelled and its item stays in the queue in its place
    // (it starts over at the next start), and the call waits (at most
    // `at_most`) until they have ended, with their files cleaned up, and
    // every /submit has been answered.
    void close_and_wait(std::chrono::milliseconds at_most) { scheduler_.close_and_wait(at_most); }

    // The progress record that /progress-stream follows: the oldest running
    // item's; an idle one when none runs.
    [[nodiscard]] ProgressRecord progress() const { return scheduler_.progress(); }

    // {"items": [...], "notice": text or null}.
    [[nodiscard]] std::string list_json();

    // The stream of changes: every event after `seen`, as "data: ...\n\n"
    // texts, waiting up to `wait` for one. `seen` 0 first gives every item.
    std::vector<std::string> events_after(std::uint64_t& seen, std::chrono::milliseconds wait);

    // The thumbnail's address that the lookup found for the item `id`.
    [[nodiscard]] std::optional<std::string> thumbnail_address(const std::string& id);
    // The file of the finished download `id` (UTF-8), when it saved one.
    [[nodiscard]] std::optional<std::string> saved_file(const std::string& id);

    // Fetches the subtitles of the finished item `id` again, whose
    // subtitle step failed; waits for the end. Unknown id: nullopt. Else
    // empty when they came, or why not.
    enum class Retry { retried, unknown, not_failed, busy };
    Retry retry_subtitles(const std::string& id, std::string& error);

    DownloadHistory& history() { return history_; }
    [[nodiscard]] std::optional<std::string> notice();
    // Adds a sentence for the page to notice(), after any already there.
    void add_notice(const std::string& text);

private:
    tools::ToolManager& tools_;
    // Ends a subtitle retry that runs when the queue goes.
    std::stop_source retries_stop_;
    DownloadHistory history_;
    QueueState state_;
    QueueLookups lookups_;
    SubmitWait submit_wait_;
    QueueScheduler scheduler_;
};

}  // namespace orvane::download

#pragma once
// The scheduler: which item starts, the jobs that run them, and the way out.
// Items start in the list's order. One network download runs at a time: a
// job holds the download slot until its network part is over (yt-dlp turns
// to its post-processing, or the MP4 step begins), then converts in one of
// the conversion slots while the next item downloads. At most
// conversion_slots() jobs convert at once: the next download starts only
// while a conversion slot is free for it. The next item's lookup is waited
// for, so the download reads the site no second time. Each ended item is
// recorded in the history (in the list's order) before the list shows it
// finished.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/jobs/history.h"
#include "download/jobs/job.h"
#include "download/jobs/queue_lookups.h"
#include "download/jobs/queue_state.h"
#include "download/jobs/submit_wait.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// A download's end as the desktop hears of it.
struct FinishedDownload {
    std::string title;
    ItemState state = ItemState::done;  // done, failed or cancelled
    std::string error;                  // plain words where the error table has them
    std::filesystem::path file;         // when done
    std::filesystem::path folder;       // where it was to be saved
    bool queue_empty = false;           // nothing waits or runs after it
};

// Told of each download's start and end (desktop notices, keeping the
// computer awake), on the job's thread and outside the queue's lock.
class QueueActivity {
public:
    virtual ~QueueActivity() = default;
    virtual void download_started() = 0;
    virtual void download_ended(const FinishedDownload& ended) = 0;
};

// How many jobs may convert at once: every core but the one the download and
// the program use, and at least one.
[[nodiscard]] std::size_t conversion_slots();

class QueueScheduler {
public:
    QueueScheduler(QueueState& state, QueueLookups& lookups, SubmitWait& submit_wait, tools::ToolManager& tools,
                   DownloadHistory& history)
        : state_(state), lookups_(lookups), submit_wait_(submit_wait), tools_(tools), history_(history) {}
    QueueScheduler(const QueueScheduler&) = delete;
    QueueScheduler& operator=(const QueueScheduler&) = delete;

    // Under the lock, once the saved list is read: the folders its items go
    // to, which the worker sweeps of what a killed run left there.
    void sweep_later_locked();
    // The least time from one download's start to the next one's (none by
    // default); conversions never wait for it. Set before start().
    void set_download_gap(std::function<std::chrono::milliseconds()> gap) { download_gap_ = std::move(gap); }
    // Set before start(); it must outlive the worker.
    void set_activity(QueueActivity* activity) { activity_ = activity; }
    // Starts the worker; it ends once the state is `stopping`, after every
    // job it started has ended.
    void start();
    void join();

    // Under the lock: the item `id` runs, and goes from the list once it
    // has ended; the caller then cancels it with cancel().
    bool remove_when_ended_locked(const std::string& id);
    // Stops the job of the item `id`: true when it ran and is now cancelled.
    bool cancel(const std::string& id);
    // /cancel: stops the download that /progress-stream follows: true when
    // there was one (or a /submit arriving, whose download then never starts).
    bool cancel_followed();
    [[nodiscard]] std::uint64_t cancellations() const;
    // Nothing starts from now on, every job is cancelled and its item stays
    // in the queue, in its place, and the call waits (at most `at_most`)
    // until every job has ended, the lookups have stopped and every
    // /submit has been answered.
    void close_and_wait(std::chrono::milliseconds at_most);
    // Under the lock, for the queue's end: every job is asked to stop.
    void cancel_all_locked(std::vector<std::shared_ptr<DownloadJob>>& jobs) const;

    // The progress record of the download that /progress-stream follows:
    // the oldest running item's (a /submit's download is always that one,
    // as it starts only on an idle queue); an idle one when none runs.
    [[nodiscard]] ProgressRecord progress() const;

private:
    // A job and its thread, from its start until the worker has joined it.
    struct Slot {
        std::string id;
        std::string title;  // as the item had it when it started
        std::shared_ptr<DownloadJob> job;
        std::thread thread;
        bool downloading = true;      // holds the download slot
        bool cancel_counted = false;  // its cancel is in cancellations_
        bool removed = false;         // removed while it runs: goes when it ends
        bool ended = false;           // finished: the worker joins it
    };

    void work();
    // Under the lock: the item that may start now, or end(); `retry_at` is
    // set when only the gap between download starts holds it back.
    QueueList::Items::iterator startable_locked(std::chrono::steady_clock::time_point& retry_at);
    void run_job(Slot& slot, SubmitForm form, std::optional<std::filesystem::path> info_json, bool cancelled);
    void on_progress(const std::string& id);
    void on_download_end(const std::string& id);
    void finish_item(Slot& slot, const DownloadOutcome& outcome);
    FinishedDownload ended_download(const std::string& id, const std::string& title, const SubmitForm& form,
                                    const DownloadOutcome& outcome);
    Slot* slot_locked(const std::string& id);
    Slot* followed_locked();
    bool cancel_slot(std::unique_lock<std::mutex>& hold, Slot& slot);
    [[nodiscard]] bool any_job_locked() const;

    QueueState& state_;
    QueueLookups& lookups_;
    SubmitWait& submit_wait_;
    tools::ToolManager& tools_;
    DownloadHistory& history_;
    std::function<std::chrono::milliseconds()> download_gap_ = [] { return std::chrono::milliseconds(0); };
    QueueActivity* activity_ = nullptr;

    // Under the state's lock:
    std::list<Slot> slots_;  // in the order the jobs started
    bool gate_held_ = false;  // the tools gate, held while any job runs
    std::optional<std::chrono::steady_clock::time_point> last_download_start_;
    std::uint64_t cancellations_ = 0;
    std::vector<std::filesystem::path> sweep_folders_;

    std::thread worker_;
};

}  // namespace orvane::download

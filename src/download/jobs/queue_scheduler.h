#pragma once
// The scheduler: which item starts, the job that runs it, and the way out.
// One download runs at a time, in the list's order, each as soon as the
// previous one has ended, whatever its outcome; the next item's lookup is
// waited for, so the download reads the site no second time. Each ended
// item is recorded in the history before the list shows it finished.

#include <chrono>
#include <cstdint>
#include <filesystem>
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
    // Starts the worker; it ends once the state is `stopping`.
    void start();
    void join();

    // Under the lock: the item `id` runs, and goes from the list once it
    // has ended; the caller then cancels it.
    bool remove_when_ended_locked(const std::string& id);
    // Stops the running download, as /cancel: true when there was one (or
    // a /submit arriving, whose download then never starts).
    bool cancel_running();
    [[nodiscard]] std::uint64_t cancellations() const;
    // Nothing starts from now on, the running download is cancelled and
    // stays first in the queue, and the call waits (at most `at_most`)
    // until it has ended, the lookups have stopped and every /submit has
    // been answered.
    void close_and_wait(std::chrono::milliseconds at_most);

    // The running download's progress record; an idle one when none runs.
    [[nodiscard]] ProgressRecord progress() const;
    // Under the lock: the running job, if any.
    [[nodiscard]] std::shared_ptr<DownloadJob> running_job_locked() const { return running_job_; }

private:
    void work();
    void on_progress();
    void finish_item(const std::string& id, const DownloadOutcome& outcome);

    QueueState& state_;
    QueueLookups& lookups_;
    SubmitWait& submit_wait_;
    tools::ToolManager& tools_;
    DownloadHistory& history_;

    // Under the state's lock:
    std::optional<std::string> running_;  // the id of the running item
    std::shared_ptr<DownloadJob> running_job_;
    bool running_cancelled_ = false;
    std::uint64_t cancellations_ = 0;
    std::optional<std::string> removed_running_;  // removed while it runs: goes when it ends
    std::vector<std::filesystem::path> sweep_folders_;

    std::thread worker_;
};

}  // namespace orvane::download

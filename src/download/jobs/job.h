#pragma once
// One download as one object: it owns its stop, its progress record, and,
// while it runs, its work folder and the files in it (see download() in
// submit.h). The queue makes each job, starts it and is the only thing that
// does; POST /cancel and the queue's remove reach the running one through
// the queue.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "download/jobs/work_folder.h"
#include "download/progress/progress.h"

namespace orvane::download {

class DownloadJob {
public:
    DownloadJob() = default;
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // Asks the job to stop; every child of the download carries its stop
    // token, and ends at once. True when it is cancelled (also when it
    // already was); false once it is past the point where a cancel counts.
    bool cancel();

    [[nodiscard]] std::stop_token stop() const { return stop_.get_token(); }

    // The point of no return, right before the download's outcome is made
    // final (its file moved into place, or kept after a failure). False when
    // it was cancelled first: then it must end as cancelled. After a true
    // answer a cancel changes nothing and answers false.
    [[nodiscard]] bool finish();

    // Told once, when the job's network part is over (yt-dlp turns to its
    // post-processing, or its run has ended): from then on the job works
    // only on files it has. Set before the job starts.
    void on_download_end(std::function<void()> told) { download_end_ = std::move(told); }
    void download_ended() {
        if (!download_over_.exchange(true) && download_end_) download_end_();
    }

    // What the download writes as it goes, and the streams read.
    ProgressStore& progress() { return progress_; }
    [[nodiscard]] const ProgressStore& progress() const { return progress_; }

    // The job's own folder inside `destination`, where every file of the
    // download is written (made by its create()). One per job; whatever is
    // left of it goes with the job.
    WorkFolder& work_folder(const std::filesystem::path& destination) {
        if (!files_) files_.emplace(destination);
        return *files_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    bool finishing_ = false;
    std::stop_source stop_;
    ProgressStore progress_;
    std::optional<WorkFolder> files_;
    std::atomic<bool> download_over_{false};
    std::function<void()> download_end_;
};

}  // namespace orvane::download

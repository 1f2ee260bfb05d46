#include "download/jobs/job.h"

namespace orvane::download {

bool DownloadJob::cancel() {
    {
        const std::lock_guard hold(lock_);
        if (finishing_) return false;
        cancelled_ = true;
    }
    // Outside the lock: the stop runs the children's wake-ups right here.
    stop_.request_stop();
    return true;
}

bool DownloadJob::finish() {
    const std::lock_guard hold(lock_);
    if (cancelled_) return false;
    finishing_ = true;
    return true;
}

}  // namespace orvane::download

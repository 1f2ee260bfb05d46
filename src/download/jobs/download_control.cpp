/*
 * Keeps the state of a download so that another thread can cancel it or wait for its end. A
 * request holds the token from arriving(), then the work calls begin(), finish() once it can no
 * longer be cancelled, and end(). The state is guarded by lock_, and ended_ wakes
 * close_and_wait().
 */
#include "download/jobs/download_control.h"

#include <httplib.h>

#include "text/json_writer.h"

namespace orvane::download {

bool DownloadControl::cancel() {
    std::stop_source to_stop{std::nostopstate};
    {
        const std::lock_guard hold(lock_);
        if (phase_ == Phase::idle && arriving_ > 0) {
            // Repeated cancels of the same download count once.
            if (!cancel_pending_) ++cancellations_;
            cancel_pending_ = true;
            return true;
        }
        // Once finish() has succeeded, a cancel is refused.
        if (phase_ != Phase::running) return false;
        if (!cancelled_) ++cancellations_;
        cancelled_ = true;
        // The copy shares its stop state with stop_, so it still reaches this download after the
        // lock is released.
        to_stop = stop_;
    }
    // Outside the lock: the stop runs the children's wake-ups right here.
    to_stop.request_stop();
    return true;
}

std::uint64_t DownloadControl::cancellations() const {
    const std::lock_guard hold(lock_);
    return cancellations_;
}

std::shared_ptr<void> DownloadControl::arriving() {
    {
        const std::lock_guard hold(lock_);
        ++arriving_;
    }
    // The pointer owns nothing: its deleter lowers the count when the last copy goes. The control
    // must outlive it.
    return {this, [](DownloadControl* control) {
                {
                    const std::lock_guard hold(control->lock_);
                    // A pending cancel belongs to the requests that were arriving.
                    if (--control->arriving_ == 0) control->cancel_pending_ = false;
                }
                control->ended_.notify_all();
            }};
}

void DownloadControl::close_and_wait(std::chrono::milliseconds at_most) {
    std::unique_lock hold(lock_);
    closed_ = true;
    if (phase_ == Phase::running) {
        if (!cancelled_) ++cancellations_;
        cancelled_ = true;
        std::stop_source to_stop = stop_;
        // Released for the same reason as in cancel(); wait_for needs it held again.
        hold.unlock();
        to_stop.request_stop();
        hold.lock();
    }
    // Until its answer is written too: the page learns how it ended.
    ended_.wait_for(hold, at_most, [this] { return phase_ == Phase::idle && arriving_ == 0; });
}

std::stop_token DownloadControl::begin() {
    const std::lock_guard hold(lock_);
    phase_ = Phase::running;
    cancelled_ = false;
    stop_ = std::stop_source();
    // Cancelled before it began, or the process is on its way out.
    if (cancel_pending_ || closed_) {
        cancel_pending_ = false;
        cancelled_ = true;
        stop_.request_stop();
    }
    return stop_.get_token();
}

bool DownloadControl::finish() {
    const std::lock_guard hold(lock_);
    // On false the phase stays running, so end() is still needed.
    if (cancelled_) return false;
    phase_ = Phase::finishing;
    return true;
}

void DownloadControl::end() {
    {
        const std::lock_guard hold(lock_);
        phase_ = Phase::idle;
        cancelled_ = false;
    }
    ended_.notify_all();
}

void cancel(const httplib::Request&, httplib::Response& response, DownloadControl& control) {
    response.set_content(text::JsonObjectWriter().boolean("cancelled", control.cancel()).str(),
                         "application/json");
}

}  // namespace orvane::download

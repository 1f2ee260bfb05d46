#include "download/jobs/download_control.h"

#include <httplib.h>

#include "text/json_writer.h"

namespace orvane::download {

bool DownloadControl::cancel() {
    std::stop_source to_stop{std::nostopstate};
    {
        const std::lock_guard hold(lock_);
        if (phase_ != Phase::running) return false;
        if (!cancelled_) ++cancellations_;
        cancelled_ = true;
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

std::stop_token DownloadControl::begin() {
    const std::lock_guard hold(lock_);
    phase_ = Phase::running;
    cancelled_ = false;
    stop_ = std::stop_source();
    return stop_.get_token();
}

bool DownloadControl::finish() {
    const std::lock_guard hold(lock_);
    if (cancelled_) return false;
    phase_ = Phase::finishing;
    return true;
}

void DownloadControl::end() {
    const std::lock_guard hold(lock_);
    phase_ = Phase::idle;
    cancelled_ = false;
}

void cancel(const httplib::Request&, httplib::Response& response, DownloadControl& control) {
    response.set_content(text::JsonObjectWriter().boolean("cancelled", control.cancel()).str(),
                         "application/json");
}

}  // namespace orvane::download

#include "tools/status_cache.h"

namespace orvane::tools {

ToolStatusCache::ToolStatusCache(Inspect inspect) : inspect_(std::move(inspect)) {
    if (!inspect_) inspect_ = [] { return inspect_tools(tool_places(), probe_version, utc_today(), judge_runtimes); };
}

ToolStatusCache::~ToolStatusCache() {
    std::thread worker;
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
        worker = std::move(worker_);
    }
    if (worker.joinable()) worker.join();
}

ToolReport ToolStatusCache::work_out() const {
    try {
        return inspect_();
    } catch (...) {
        // Nothing found is the honest answer when the lookup itself fails.
        return {};
    }
}

void ToolStatusCache::store(unsigned generation, ToolReport report) {
    {
        const std::lock_guard hold(lock_);
        // A slower, older refresh never overwrites a newer report.
        if (generation < stored_) return;
        stored_ = generation;
        report_ = std::move(report);
    }
    changed_.notify_all();
}

void ToolStatusCache::background() {
    std::unique_lock hold(lock_);
    while (background_asked_ && !stopping_) {
        background_asked_ = false;
        const unsigned generation = ++started_;
        hold.unlock();
        store(generation, work_out());
        hold.lock();
    }
    worker_running_ = false;
}

void ToolStatusCache::refresh_in_background() {
    const std::lock_guard hold(lock_);
    background_asked_ = true;
    if (worker_running_ || stopping_) return;  // the running one takes the request up
    // The last one said it was done, under this lock, as its last step: it
    // has ended or is about to.
    if (worker_.joinable()) worker_.join();
    worker_running_ = true;
    try {
        worker_ = std::thread([this] { background(); });
    } catch (...) {
        worker_running_ = false;
        throw;
    }
}

void ToolStatusCache::refresh_now() {
    unsigned generation = 0;
    {
        const std::lock_guard hold(lock_);
        generation = ++started_;
    }
    store(generation, work_out());
}

ToolReport ToolStatusCache::current() {
    std::unique_lock hold(lock_);
    if (!report_ && started_ == 0 && !background_asked_) {
        hold.unlock();
        refresh_in_background();
        hold.lock();
    }
    changed_.wait(hold, [this] { return report_.has_value(); });
    return *report_;
}

std::optional<ToolReport> ToolStatusCache::latest() const {
    const std::lock_guard hold(lock_);
    return report_;
}

}  // namespace orvane::tools

#include "download/jobs/queue.h"

#include "platform/paths.h"

namespace orvane::download {

namespace fs = std::filesystem;

DownloadQueue::DownloadQueue(tools::ToolManager& tools)
    : lookups_(state_, tools), submit_wait_(state_, tools), scheduler_(state_, lookups_, submit_wait_, tools, history_) {}

DownloadQueue::~DownloadQueue() {
    // No thread starts anything more; what runs is ended.
    std::vector<std::shared_ptr<DownloadJob>> jobs;
    std::vector<std::stop_source> lookups;
    {
        const std::lock_guard hold(state_.lock);
        state_.stopping = true;
        lookups = lookups_.stops_locked();
        scheduler_.cancel_all_locked(jobs);
    }
    for (auto& lookup : lookups) lookup.request_stop();
    state_.wake.notify_all();
    for (const auto& job : jobs) (void)job->cancel();
    lookups_.join();
    scheduler_.join();
}

void DownloadQueue::start(const fs::path& folder) {
    history_.load(folder);
    {
        const std::lock_guard hold(state_.lock);
        state_.folder = folder;
        const bool rewrite = state_.list.load(folder);
        scheduler_.sweep_later_locked();
        lookups_.adopt_kept_locked();
        if (rewrite) state_.list.persist();
        state_.publish_locked();
    }
    lookups_.start();
    scheduler_.start();
}

DownloadQueue::Added DownloadQueue::add(const SubmitForm& form) {
    Added added;
    {
        const std::lock_guard hold(state_.lock);
        added = state_.list.add(form, true);
        if (!added.existing) state_.save_and_publish_locked();
    }
    state_.wake.notify_all();
    return added;
}

DownloadQueue::Change DownloadQueue::remove(const std::string& id) {
    std::optional<std::stop_source> stop_lookup;
    bool cancel = false;
    {
        const std::lock_guard hold(state_.lock);
        auto& list = state_.list;
        const auto it = list.find(id);
        if (!list.has(it)) return Change::unknown;
        if (scheduler_.remove_when_ended_locked(id)) {
            // Goes once it has ended: the scheduler sees that it was removed.
            cancel = true;
        } else {
            stop_lookup = it->stop_lookup;
            lookups_.forget(*it);
            const bool was_unfinished = !finished(it->state);
            list.items().erase(it);
            if (was_unfinished) list.persist();
            state_.publish_locked();
        }
    }
    if (stop_lookup) stop_lookup->request_stop();
    if (cancel) (void)scheduler_.cancel(id);
    return Change::done;
}

DownloadQueue::Change DownloadQueue::move(const std::string& id, std::size_t position, std::size_t& placed) {
    const std::lock_guard hold(state_.lock);
    const Change change = state_.list.move(id, position, placed);
    if (change == Change::done) state_.save_and_publish_locked();
    return change;
}

std::string DownloadQueue::list_json() {
    const std::lock_guard hold(state_.lock);
    return state_.list.json();
}

std::optional<std::string> DownloadQueue::notice() {
    const std::lock_guard hold(state_.lock);
    return state_.list.notice();
}

std::vector<std::string> DownloadQueue::events_after(std::uint64_t& seen, std::chrono::milliseconds wait) {
    std::unique_lock hold(state_.lock);
    if (auto everything = state_.events.catch_up(seen, state_.list.items())) return std::move(*everything);
    if (!state_.events.any_after(seen)) {
        state_.changed.wait_for(hold, wait, [&] { return state_.events.any_after(seen); });
        // Percent changes held back by the gap go out once it has passed.
        state_.publish_locked();
    }
    return state_.events.after(seen);
}

std::optional<std::string> DownloadQueue::thumbnail_address(const std::string& id) {
    const std::lock_guard hold(state_.lock);
    const auto it = state_.list.find(id);
    if (!state_.list.has(it) || it->thumbnail.empty()) return std::nullopt;
    return it->thumbnail;
}

std::optional<std::string> DownloadQueue::saved_file(const std::string& id) {
    const std::lock_guard hold(state_.lock);
    const auto it = state_.list.find(id);
    if (!state_.list.has(it) || it->state != ItemState::done || it->file.empty()) return std::nullopt;
    return platform::path_to_utf8(it->file);
}

}  // namespace orvane::download

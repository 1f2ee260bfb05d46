#include "download/jobs/queue.h"

#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DownloadQueue::DownloadQueue(tools::ToolManager& tools)
    : tools_(tools), lookups_(state_, tools), submit_wait_(state_, tools), scheduler_(state_, lookups_, submit_wait_, tools, history_) {}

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
    retries_stop_.request_stop();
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
        std::vector<QueueItem> saved;
        bool rewrite = state_.list.load(folder, [this](const std::string& id) { return history_.has(id); }, saved);
        // Moved into place by a run killed before it could record them: the
        // history's entry is the write that decides, then queue.json.
        for (const QueueItem& item : saved) {
            // Its title as the file has it, when the lookup's was not kept.
            const std::string title =
                item.title == item.form.url ? platform::path_to_utf8(item.file.stem()) : item.title;
            (void)history_.record({item.id, title, item.form.url, item.form.format, item.form.quality,
                                   platform::path_to_utf8(item.file), item.size, now_seconds(), "done", {}, {}, {},
                                   item.form.embed_art, item.form.choices});
            lookups_.forget(item);
            rewrite = true;
        }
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
        if (!added.existing) {
            if (auto failed = state_.list.persist()) {
                // Not queued: it would be gone after a restart.
                state_.list.items().pop_back();
                added.not_saved = std::move(failed);
                return added;
            }
            state_.publish_locked();
        }
    }
    state_.wake.notify_all();
    return added;
}

DownloadQueue::Retry DownloadQueue::retry_subtitles(const std::string& id, std::string& error) {
    SubmitForm form;
    fs::path file;
    {
        const std::lock_guard hold(state_.lock);
        const auto it = state_.list.find(id);
        if (!state_.list.has(it)) return Retry::unknown;
        if (it->state != ItemState::done || !it->subtitles_failed || it->file.empty()) return Retry::not_failed;
        if (it->subtitles_retrying) return Retry::busy;
        it->subtitles_retrying = true;
        form = it->form;
        file = it->file;
        state_.publish_locked();
    }
    error = download::retry_subtitles(tools_, form, file, retries_stop_.get_token());
    {
        const std::lock_guard hold(state_.lock);
        const auto it = state_.list.find(id);
        if (state_.list.has(it)) {
            it->subtitles_retrying = false;
            it->subtitles_failed = !error.empty();
            it->subtitles_error = error;
            state_.publish_locked();
        }
    }
    history_.set_subtitles_failed(id, !error.empty());
    return Retry::retried;
}

DownloadQueue::Change DownloadQueue::remove(const std::string& id) {
    std::optional<std::stop_source> stop_lookup;
    bool cancel = false;
    bool saved = true;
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
            if (was_unfinished) saved = !list.persist();
            state_.publish_locked();
        }
    }
    if (stop_lookup) stop_lookup->request_stop();
    if (cancel) (void)scheduler_.cancel(id);
    return saved ? Change::done : Change::not_saved;
}

DownloadQueue::Change DownloadQueue::move(const std::string& id, std::size_t position, std::size_t& placed) {
    const std::lock_guard hold(state_.lock);
    const Change change = state_.list.move(id, position, placed);
    if (change == Change::done && state_.save_and_publish_locked()) return Change::not_saved;
    return change;
}

std::string DownloadQueue::list_json() {
    // What else could not be saved, in the one notice the page shows.
    std::vector<std::string> others;
    if (auto history = history_.notice()) others.push_back(std::move(*history));
    if (auto settings = settings::write_notice()) others.push_back(std::move(*settings));
    const std::lock_guard hold(state_.lock);
    return state_.list.json(others);
}

std::optional<std::string> DownloadQueue::notice() {
    const std::lock_guard hold(state_.lock);
    return state_.list.notice();
}

void DownloadQueue::add_notice(const std::string& text) {
    const std::lock_guard hold(state_.lock);
    state_.list.add_notice(text);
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

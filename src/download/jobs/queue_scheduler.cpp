#include "download/jobs/queue_scheduler.h"

#include <algorithm>

#include "download/jobs/work_folder.h"
#include "platform/paths.h"
#include "tools/tool_manager.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// While a tool fetch holds the gate, the worker looks again this often.
constexpr auto GATE_RETRY = std::chrono::milliseconds(200);

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::size_t conversion_slots() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

void QueueScheduler::sweep_later_locked() {
    for (const QueueItem& item : state_.list.items()) {
        const fs::path destination = platform::path_from_utf8(item.form.save_path);
        if (std::find(sweep_folders_.begin(), sweep_folders_.end(), destination) == sweep_folders_.end()) {
            sweep_folders_.push_back(destination);
        }
    }
}

void QueueScheduler::start() {
    worker_ = std::thread([this] { work(); });
}

void QueueScheduler::join() {
    if (worker_.joinable()) worker_.join();
}

QueueScheduler::Slot* QueueScheduler::slot_locked(const std::string& id) {
    for (Slot& slot : slots_) {
        if (!slot.ended && slot.id == id) return &slot;
    }
    return nullptr;
}

QueueScheduler::Slot* QueueScheduler::followed_locked() {
    for (Slot& slot : slots_) {
        if (!slot.ended) return &slot;
    }
    return nullptr;
}

bool QueueScheduler::any_job_locked() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.ended; });
}

bool QueueScheduler::remove_when_ended_locked(const std::string& id) {
    Slot* slot = slot_locked(id);
    if (!slot) return false;
    slot->removed = true;
    return true;
}

bool QueueScheduler::cancel_slot(std::unique_lock<std::mutex>& hold, Slot& slot) {
    const std::shared_ptr<DownloadJob> job = slot.job;
    // Counted before the stop, so that a preview that ends meanwhile sees it.
    if (!slot.cancel_counted) ++cancellations_;
    slot.cancel_counted = true;
    hold.unlock();
    // Outside the lock: the stop runs the children's wake-ups right here.
    if (job->cancel()) return true;
    hold.lock();
    for (Slot& still : slots_) {
        if (still.job == job && !still.ended && still.cancel_counted) {
            // Past its point of no return: it ends as it would have.
            still.cancel_counted = false;
            --cancellations_;
        }
    }
    return false;
}

bool QueueScheduler::cancel(const std::string& id) {
    std::unique_lock hold(state_.lock);
    Slot* slot = slot_locked(id);
    return slot && cancel_slot(hold, *slot);
}

bool QueueScheduler::cancel_followed() {
    std::unique_lock hold(state_.lock);
    Slot* slot = followed_locked();
    if (!slot) {
        bool first = false;
        if (!submit_wait_.cancel_arriving_locked(first)) return false;
        // For the /submit that is arriving: its download never starts.
        if (first) ++cancellations_;
        return true;
    }
    return cancel_slot(hold, *slot);
}

std::uint64_t QueueScheduler::cancellations() const {
    const std::lock_guard hold(state_.lock);
    return cancellations_;
}

void QueueScheduler::cancel_all_locked(std::vector<std::shared_ptr<DownloadJob>>& jobs) const {
    for (const Slot& slot : slots_) {
        if (!slot.ended) jobs.push_back(slot.job);
    }
}

void QueueScheduler::close_and_wait(std::chrono::milliseconds at_most) {
    std::vector<std::shared_ptr<DownloadJob>> jobs;
    std::vector<std::stop_source> lookups;
    {
        const std::lock_guard hold(state_.lock);
        state_.closed = true;
        for (Slot& slot : slots_) {
            if (slot.ended) continue;
            if (!slot.cancel_counted) ++cancellations_;
            slot.cancel_counted = true;
            jobs.push_back(slot.job);
        }
        lookups = lookups_.stops_locked();
    }
    for (const auto& job : jobs) (void)job->cancel();
    for (auto& lookup : lookups) lookup.request_stop();
    std::unique_lock hold(state_.lock);
    // Until the answers are written too: the page learns how it ended.
    state_.changed.wait_for(hold, at_most, [this] {
        return !any_job_locked() && submit_wait_.answered_locked() && !lookups_.looking_locked();
    });
}

ProgressRecord QueueScheduler::progress() const {
    std::shared_ptr<DownloadJob> job;
    {
        const std::lock_guard hold(state_.lock);
        for (const Slot& slot : slots_) {
            if (!slot.ended) {
                job = slot.job;
                break;
            }
        }
    }
    return job ? job->progress().snapshot() : ProgressRecord{};
}

void QueueScheduler::on_progress(const std::string& id) {
    const std::lock_guard hold(state_.lock);
    const Slot* slot = slot_locked(id);
    if (!slot) return;
    const ProgressRecord record = slot->job->progress().snapshot();
    if (record.status == "idle") return;
    const auto it = state_.list.find(id);
    if (!state_.list.has(it)) return;
    it->progress = record;
    if (record.status == "converting") {
        it->state = ItemState::converting;
    } else if (record.status == "processing") {
        it->state = ItemState::processing;
    } else {
        it->state = ItemState::downloading;
    }
    state_.publish_locked();
}

void QueueScheduler::on_download_end(const std::string& id) {
    {
        const std::lock_guard hold(state_.lock);
        Slot* slot = slot_locked(id);
        if (!slot) return;
        slot->downloading = false;
    }
    state_.wake.notify_all();
}

QueueList::Items::iterator QueueScheduler::startable_locked(std::chrono::steady_clock::time_point& retry_at) {
    auto& list = state_.list;
    if (state_.closed) return list.items().end();
    std::size_t converting = 0;
    for (const Slot& slot : slots_) {
        if (slot.ended) continue;
        if (slot.downloading) return list.items().end();  // the download slot is taken
        ++converting;
    }
    // Its conversion would have no slot once its download is over.
    if (converting >= conversion_slots()) return list.items().end();
    const auto it = list.next_queued();
    // The next item's lookup is waited for: the download then reads the
    // site no second time. Lookups go in the queue's order, so it is the
    // one under way or the next to start.
    if (!list.has(it) || it->lookup == QueueItem::Lookup::running || it->lookup == QueueItem::Lookup::waiting) {
        return list.items().end();
    }
    if (last_download_start_) {
        const auto not_before = *last_download_start_ + download_gap_();
        if (std::chrono::steady_clock::now() < not_before) {
            retry_at = not_before;
            return list.items().end();
        }
    }
    return it;
}

void QueueScheduler::work() {
    // What a killed run left where the saved downloads go; the remembered
    // folder is swept at start-up as well.
    for (const fs::path& folder : sweep_folders_) WorkFolder::sweep_stale(folder);
    auto& gate = tools_.work_gate();
    auto& list = state_.list;
    std::unique_lock hold(state_.lock);
    for (;;) {
        // The jobs that have ended are joined (outside the lock: a job's
        // thread takes it to the very end of its work).
        for (auto it = slots_.begin(); it != slots_.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            std::thread ended = std::move(it->thread);
            it = slots_.erase(it);
            hold.unlock();
            ended.join();
            hold.lock();
        }
        if (state_.stopping) {
            // Every job was asked to stop; the worker goes once they have ended.
            if (slots_.empty()) return;
            state_.wake.wait(hold);
            continue;
        }
        auto retry_at = std::chrono::steady_clock::time_point::max();
        const auto it = startable_locked(retry_at);
        if (!list.has(it)) {
            if (retry_at == std::chrono::steady_clock::time_point::max()) {
                state_.wake.wait(hold);
            } else {
                state_.wake.wait_until(hold, retry_at);
            }
            continue;
        }
        if (!gate_held_) {
            // Taken by /submit for its item already, or taken now: held
            // while any job runs, so a tool fetch only makes the queue wait.
            if (submit_wait_.gate_taken_locked() || gate.begin(tools::Work::download) == tools::Work::none) {
                gate_held_ = true;
            } else {
                state_.wake.wait_for(hold, GATE_RETRY, [&] { return state_.stopping; });
                continue;
            }
        }
        // A cancel that came after /submit handed its item over and before
        // it started here counted for that request: the download does not start.
        const bool cancelled_on_arrival = submit_wait_.starting_locked();
        it->state = ItemState::downloading;
        it->progress = ProgressRecord{};
        it->progress.status = "downloading";
        Slot& slot = slots_.emplace_back();
        slot.id = it->id;
        slot.job = std::make_shared<DownloadJob>();
        slot.job->on_download_end([this, id = it->id] { on_download_end(id); });
        // Where its result goes, in queue.json before the move (queue_list.h).
        slot.job->set_placing([this, id = it->id](const fs::path& target, std::uintmax_t size) {
            const std::lock_guard placing(state_.lock);
            (void)state_.list.placing(id, target, size);
        });
        last_download_start_ = std::chrono::steady_clock::now();
        slot.title = it->title;
        slot.thread = std::thread([this, &slot, form = it->form, info_json = QueueLookups::fresh_info(*it),
                                   cancelled_on_arrival] { run_job(slot, form, info_json, cancelled_on_arrival); });
        state_.save_and_publish_locked();
    }
}

void QueueScheduler::run_job(Slot& slot, SubmitForm form, std::optional<fs::path> info_json, bool cancelled) {
    const std::shared_ptr<DownloadJob> job = slot.job;
    // Read before the job ends: the worker may then drop the slot.
    const std::string id = slot.id;
    const std::string title = slot.title;
    if (activity_) activity_->download_started();
    // Set here, outside the queue's lock: the observer takes it.
    job->progress().reset();
    job->progress().set_observer([this, id = slot.id] { on_progress(id); });
    DownloadOutcome outcome = cancelled_outcome();
    if (!cancelled) {
        try {
            outcome = download(tools_, form, platform::path_from_utf8(form.save_path), info_json, *job);
        } catch (const std::exception& failure) {
            outcome = job->finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}, false}
                                    : cancelled_outcome();
        }
    }
    job->progress().set_observer({});
    finish_item(slot, outcome);
    if (activity_) activity_->download_ended(ended_download(id, title, form, outcome));
}

FinishedDownload QueueScheduler::ended_download(const std::string& id, const std::string& title,
                                                const SubmitForm& form, const DownloadOutcome& outcome) {
    FinishedDownload ended;
    ended.title = !outcome.title.empty() && title == form.url ? outcome.title : title;
    ended.state = outcome.state == DownloadOutcome::State::done     ? ItemState::done
                  : outcome.state == DownloadOutcome::State::failed ? ItemState::failed
                                                                    : ItemState::cancelled;
    ended.error = outcome.described ? shown_failure(outcome.message).error : outcome.message;
    ended.file = outcome.file;
    ended.folder = platform::path_from_utf8(form.save_path);
    const std::lock_guard hold(state_.lock);
    // On the way out nothing more starts: the queue is as good as idle.
    const auto& items = state_.list.items();
    ended.queue_empty =
        state_.closed ||
        (std::none_of(items.begin(), items.end(), [](const QueueItem& item) { return item.state == ItemState::queued; }) &&
         std::all_of(slots_.begin(), slots_.end(), [&](const Slot& other) { return other.ended || other.id == id; }));
    return ended;
}

void QueueScheduler::finish_item(Slot& slot, const DownloadOutcome& outcome) {
    auto& list = state_.list;
    {
        const std::lock_guard hold(state_.lock);
        slot.downloading = false;
        const bool last = std::none_of(slots_.begin(), slots_.end(),
                                       [&](const Slot& other) { return &other != &slot && !other.ended; });
        if (last && gate_held_) {
            tools_.work_gate().end();
            gate_held_ = false;
        }
        // From here on the worker may join this thread: it touches the slot no more.
        slot.ended = true;
        const auto it = list.find(slot.id);
        if (list.has(it)) {
            it->outcome = outcome;
            if (state_.closed && outcome.state == DownloadOutcome::State::cancelled && !slot.removed) {
                // Ended by the way out: it starts over, in its place, at the next start.
                it->state = ItemState::queued;
                it->progress = ProgressRecord{};
                lookups_.forget(*it);
                it->info_json.reset();
            } else {
                it->state = outcome.state == DownloadOutcome::State::done     ? ItemState::done
                            : outcome.state == DownloadOutcome::State::failed ? ItemState::failed
                                                                              : ItemState::cancelled;
                if (outcome.state == DownloadOutcome::State::done) {
                    it->progress.percent = {100, true};
                    it->file = outcome.file;
                    std::error_code ec;
                    const auto size = fs::file_size(outcome.file, ec);
                    if (!ec) it->size = size;
                    if (!outcome.title.empty() && it->title == it->form.url) it->title = outcome.title;
                    it->subtitles_failed = outcome.subtitles_failed;
                    it->subtitles_error = outcome.subtitles_error;
                    it->audio_detail = outcome.audio_detail;
                    it->chapters = outcome.chapters;
                } else {
                    it->error = outcome.message;
                }
                lookups_.forget(*it);
                it->info_json.reset();
                // Later items that finished first stay newer in the history.
                std::vector<std::string> finished_later;
                for (auto later = std::next(it); later != list.items().end(); ++later) {
                    if (finished(later->state)) finished_later.push_back(later->id);
                }
                // In the history by the time the list shows it finished (the
                // history's lock is only ever taken inside this one or alone).
                const ShownFailure failure = shown_failure_of(*it);
                history_.record({it->id, it->title, it->form.url, it->form.format, it->form.quality,
                                 it->file.empty() ? std::string() : platform::path_to_utf8(it->file), it->size,
                                 now_seconds(), item_state_name(it->state), failure.error, failure.details,
                                 std::string(failure_action_name(failure.action)), it->form.embed_art,
                                 it->form.choices, it->subtitles_failed, it->audio_detail},
                                finished_later);
                // Removed while it ran: it goes now that it has ended.
                if (slot.removed) list.items().erase(it);
            }
            state_.save_and_publish_locked();
        }
    }
    state_.changed.notify_all();
    state_.wake.notify_all();
}

}  // namespace orvane::download

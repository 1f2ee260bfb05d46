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

bool QueueScheduler::remove_when_ended_locked(const std::string& id) {
    const auto it = state_.list.find(id);
    if (!state_.list.has(it) || !running(it->state)) return false;
    removed_running_ = id;
    return true;
}

bool QueueScheduler::cancel_running() {
    std::shared_ptr<DownloadJob> job;
    {
        const std::lock_guard hold(state_.lock);
        job = running_job_;
        bool first = false;
        if (!job && submit_wait_.cancel_arriving_locked(first)) {
            // For the /submit that is arriving: its download never starts.
            if (first) ++cancellations_;
            return true;
        }
        if (!job) return false;
        // Counted before the stop, so that a preview that ends meanwhile sees it.
        if (!running_cancelled_) ++cancellations_;
        running_cancelled_ = true;
    }
    // Outside the lock: the stop runs the children's wake-ups right here.
    if (job->cancel()) return true;
    const std::lock_guard hold(state_.lock);
    if (job == running_job_) {
        // Past its point of no return: it ends as it would have.
        running_cancelled_ = false;
        --cancellations_;
    }
    return false;
}

std::uint64_t QueueScheduler::cancellations() const {
    const std::lock_guard hold(state_.lock);
    return cancellations_;
}

void QueueScheduler::close_and_wait(std::chrono::milliseconds at_most) {
    std::shared_ptr<DownloadJob> job;
    std::vector<std::stop_source> lookups;
    {
        const std::lock_guard hold(state_.lock);
        state_.closed = true;
        job = running_job_;
        if (job && !running_cancelled_) ++cancellations_;
        running_cancelled_ = true;
        lookups = lookups_.stops_locked();
    }
    if (job) (void)job->cancel();
    for (auto& lookup : lookups) lookup.request_stop();
    std::unique_lock hold(state_.lock);
    // Until the answers are written too: the page learns how it ended.
    state_.changed.wait_for(hold, at_most, [this] {
        return !running_job_ && submit_wait_.answered_locked() && !lookups_.looking_locked();
    });
}

ProgressRecord QueueScheduler::progress() const {
    std::shared_ptr<DownloadJob> job;
    {
        const std::lock_guard hold(state_.lock);
        job = running_job_;
    }
    return job ? job->progress().snapshot() : ProgressRecord{};
}

void QueueScheduler::on_progress() {
    const std::lock_guard hold(state_.lock);
    if (!running_ || !running_job_) return;
    const ProgressRecord record = running_job_->progress().snapshot();
    if (record.status == "idle") return;
    const auto it = state_.list.find(*running_);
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

void QueueScheduler::work() {
    // What a killed run left where the saved downloads go; the remembered
    // folder is swept at start-up as well.
    for (const fs::path& folder : sweep_folders_) WorkFolder::sweep_stale(folder);
    auto& gate = tools_.work_gate();
    auto& list = state_.list;
    for (;;) {
        std::string id;
        SubmitForm form;
        std::optional<fs::path> info_json;
        bool cancelled_on_arrival = false;
        // Made outside the lock: its observer takes it.
        const auto job = std::make_shared<DownloadJob>();
        job->progress().reset();
        job->progress().set_observer([this] { on_progress(); });
        {
            std::unique_lock hold(state_.lock);
            // The next item's lookup is waited for: the download then reads
            // the site no second time. Lookups go in the queue's order, so
            // it is the one under way or the next to start.
            const auto ready = [&] {
                const auto it = list.next_queued();
                return list.has(it) && it->lookup != QueueItem::Lookup::running &&
                       it->lookup != QueueItem::Lookup::waiting;
            };
            state_.wake.wait(hold, [&] { return state_.stopping || (!state_.closed && ready()); });
            if (state_.stopping) return;
            if (!submit_wait_.gate_taken_locked()) {
                const tools::Work holder = gate.begin(tools::Work::download);
                if (holder != tools::Work::none) {
                    // A tool is being fetched: the queue waits for it.
                    state_.wake.wait_for(hold, GATE_RETRY, [&] { return state_.stopping; });
                    continue;
                }
            }
            // A cancel that came after /submit handed its item over and
            // before it started here counted for that request: the
            // download does not start.
            cancelled_on_arrival = submit_wait_.starting_locked();
            const auto it = list.next_queued();
            it->state = ItemState::downloading;
            it->progress = ProgressRecord{};
            it->progress.status = "downloading";
            id = it->id;
            form = it->form;
            info_json = QueueLookups::fresh_info(*it);
            running_ = id;
            running_job_ = job;
            running_cancelled_ = false;
            state_.save_and_publish_locked();
        }
        DownloadOutcome outcome = cancelled_outcome();
        if (!cancelled_on_arrival) {
            try {
                outcome = download(tools_, form, platform::path_from_utf8(form.save_path), info_json, *job);
            } catch (const std::exception& failure) {
                outcome = job->finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}, false}
                                        : cancelled_outcome();
            }
        }
        job->progress().set_observer({});
        gate.end();
        finish_item(id, outcome);
    }
}

void QueueScheduler::finish_item(const std::string& id, const DownloadOutcome& outcome) {
    auto& list = state_.list;
    {
        const std::lock_guard hold(state_.lock);
        running_.reset();
        running_job_.reset();
        const auto it = list.find(id);
        if (!list.has(it)) {
            state_.changed.notify_all();
            return;
        }
        it->outcome = outcome;
        if (state_.closed && outcome.state == DownloadOutcome::State::cancelled && removed_running_ != id) {
            // Ended by the way out: it starts over, first, at the next start.
            it->state = ItemState::queued;
            it->progress = ProgressRecord{};
            lookups_.forget(*it);
            it->info_json.reset();
            state_.save_and_publish_locked();
            state_.changed.notify_all();
            return;
        }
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
        } else {
            it->error = outcome.message;
        }
        lookups_.forget(*it);
        it->info_json.reset();
        // In the history by the time the list shows it finished (the
        // history's lock is only ever taken inside this one or alone).
        history_.record({it->id, it->title, it->form.url, it->form.format, it->form.quality,
                         it->file.empty() ? std::string() : platform::path_to_utf8(it->file), it->size,
                         now_seconds(), item_state_name(it->state), shown_error(*it), it->form.embed_art,
                         it->form.choices, it->subtitles_failed, it->audio_detail});
        // Removed while it ran: it goes now that it has ended.
        if (removed_running_ == id) {
            list.items().erase(it);
            removed_running_.reset();
        }
        state_.save_and_publish_locked();
    }
    state_.changed.notify_all();
    state_.wake.notify_all();
}

}  // namespace orvane::download

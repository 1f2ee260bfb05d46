/*
 * Puts a /submit's download on the shared queue and blocks the request until that download has an
 * outcome. The counters and flags are guarded by the queue's own state_.lock, so they change in
 * step with the list. A request is first counted by arriving() and later enters run_alone(); a
 * cancel left in between by cancel_arriving_locked() is picked up by run_alone(), or by
 * starting_locked() once the item is handed over.
 */
#include "download/jobs/submit_wait.h"

#include "tools/tool_manager.h"

namespace orvane::download {

namespace {

constexpr const char* BUSY_REFUSAL = "Another download is already running.";

}  // namespace

SubmitWait::Arrival SubmitWait::arriving() {
    {
        const std::lock_guard hold(state_.lock);
        ++arriving_;
        ++answering_;
    }
    // Neither pointer owns the object: its deleter only counts down when the last copy goes, so
    // this SubmitWait must outlive both.
    std::shared_ptr<void> until_handled{this, [](SubmitWait* wait) {
                                            const std::lock_guard hold(wait->state_.lock);
                                            // A pending cancel belongs to the requests that were arriving.
                                            if (--wait->arriving_ == 0) wait->cancel_pending_ = false;
                                        }};
    std::shared_ptr<void> until_answered{this, [](SubmitWait* wait) {
                                             {
                                                 const std::lock_guard hold(wait->state_.lock);
                                                 --wait->answering_;
                                             }
                                             wait->state_.changed.notify_all();
                                         }};
    return {std::move(until_handled), std::move(until_answered)};
}

std::optional<std::string> SubmitWait::refusal() {
    {
        const std::lock_guard hold(state_.lock);
        if (state_.list.busy()) return std::string(BUSY_REFUSAL);
    }
    auto& gate = tools_.work_gate();
    // Only a probe: a gate that was free is given back at once, so nullopt reserves nothing and
    // run_alone() checks again.
    const tools::Work holder = gate.begin(tools::Work::download);
    if (holder == tools::Work::none) {
        gate.end();
        return std::nullopt;
    }
    return holder == tools::Work::tool_fetch ? tools_.download_refusal() : std::string(BUSY_REFUSAL);
}

std::variant<DownloadOutcome, std::string> SubmitWait::run_alone(const SubmitForm& form) {
    std::unique_lock hold(state_.lock);
    // Cancelled while it arrived, or the process is on its way out.
    if (cancel_pending_ || state_.closed) {
        cancel_pending_ = false;
        return cancelled_outcome();
    }
    if (state_.list.busy()) return std::string(BUSY_REFUSAL);
    // Taken here, so that a fetch that starts now cannot slip in first.
    if (tools_.work_gate().begin(tools::Work::download) != tools::Work::none) return tools_.download_refusal();
    gate_taken_ = true;
    const std::string id = state_.list.add(form, false).id;
    state_.save_and_publish_locked();
    state_.wake.notify_all();
    auto& list = state_.list;
    // Waiting releases the lock, so others can change the list. The item is therefore looked up by
    // id at each check, and one that has been removed counts as cancelled.
    state_.changed.wait(hold, [&] {
        const auto it = list.find(id);
        return !list.has(it) || it->outcome.has_value();
    });
    const auto it = list.find(id);
    if (!list.has(it)) return cancelled_outcome();
    return *it->outcome;
}

bool SubmitWait::cancel_arriving_locked(bool& first) {
    if (arriving_ == 0) return false;
    first = !cancel_pending_;
    cancel_pending_ = true;
    return true;
}

bool SubmitWait::starting_locked() {
    // Without a handed-over item the cancel stays pending, for run_alone() to find.
    const bool cancelled = gate_taken_ && cancel_pending_;
    if (cancelled) cancel_pending_ = false;
    gate_taken_ = false;
    return cancelled;
}

}  // namespace orvane::download

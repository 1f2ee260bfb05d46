#pragma once
// /submit's wait: a /submit hands its one download to the queue while
// nothing else is queued or runs, and waits for its end. A cancel counts
// for a /submit from the moment its request's head is read, before its
// download exists: then the download never starts.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "download/jobs/queue_state.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

class SubmitWait {
public:
    SubmitWait(QueueState& state, tools::ToolManager& tools) : state_(state), tools_(tools) {}
    SubmitWait(const SubmitWait&) = delete;
    SubmitWait& operator=(const SubmitWait&) = delete;

    // Held from the moment a /submit request's head is read: the first part
    // until its handler returns, the second until its answer is written.
    struct Arrival {
        std::shared_ptr<void> until_handled;
        std::shared_ptr<void> until_answered;
    };
    [[nodiscard]] Arrival arriving();

    // Why a download cannot start now (one is queued or runs, or a tool is
    // being fetched), or nullopt.
    [[nodiscard]] std::optional<std::string> refusal();
    // Queues `form` to start at once when nothing is queued or runs, and
    // waits for its end; otherwise the refusal.
    std::variant<DownloadOutcome, std::string> run_alone(const SubmitForm& form);

    // For the scheduler, under the lock. A cancel while no job runs: true
    // when a /submit is arriving, and it counts for that one; `first` says
    // whether it is the first such cancel.
    bool cancel_arriving_locked(bool& first);
    // The handed-over item took the tools gate already.
    [[nodiscard]] bool gate_taken_locked() const { return gate_taken_; }
    // The item starts now: true when a cancel came after its hand-over, and
    // it must end as cancelled without starting.
    bool starting_locked();
    // Every /submit has been answered.
    [[nodiscard]] bool answered_locked() const { return answering_ == 0; }

private:
    QueueState& state_;
    tools::ToolManager& tools_;
    int arriving_ = 0;             // /submit requests whose handler has not returned
    int answering_ = 0;            // /submit requests not yet answered
    bool cancel_pending_ = false;  // a cancel for an arriving /submit
    bool gate_taken_ = false;      // run_alone took the tools gate for its item
};

}  // namespace orvane::download

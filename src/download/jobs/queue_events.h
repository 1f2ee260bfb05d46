#pragma once
// The stream's events: one event per change of any item, in order, kept
// for the streams that read them. A change of progress alone goes out at
// most once per item per PROGRESS_EVENT_GAP; one held back goes out with
// the next publish after the gap (a stream that waited in vain publishes
// once more, so a last report before a pause is not held until the next
// change). A removed item sends {"id", "removed": true}.
//
// Guarded by the queue's lock, as the list (queue_state.h).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/jobs/queue_list.h"

namespace orvane::download {

// At most one percent-only event per item in this time.
inline constexpr std::chrono::milliseconds PROGRESS_EVENT_GAP{300};

class QueueEvents {
public:
    // Compares every item with what went out for it last and adds the
    // events of the changes. True when there is a new event.
    bool publish(const QueueList::Items& items);

    // For a stream that has seen nothing (`seen` 0) or fell too far behind:
    // one event per item, and `seen` moves to the newest event.
    std::optional<std::vector<std::string>> catch_up(std::uint64_t& seen, const QueueList::Items& items) const;
    [[nodiscard]] bool any_after(std::uint64_t seen) const { return sequence_ > seen; }
    // Every event after `seen`; `seen` moves to the newest.
    std::vector<std::string> after(std::uint64_t& seen) const;

private:
    struct Published {
        std::string json;
        std::string without_progress;
        // When the last change of progress alone went out.
        std::chrono::steady_clock::time_point progress_at{};
    };
    std::uint64_t sequence_ = 1;  // a stream that has seen nothing says 0
    std::deque<std::pair<std::uint64_t, std::string>> events_;
    std::map<std::string, Published> published_;
};

}  // namespace orvane::download

/*
 * Turns the queue's current items into numbered server-sent events by comparing each item's JSON
 * with the JSON last sent for it. publish() appends changes and removals under a rising sequence
 * number. A reader holds its own `seen` number: it asks catch_up() first, and after() only when
 * that returns nullopt, since after() cannot tell that older events were dropped.
 */
#include "download/jobs/queue_events.h"

#include <algorithm>

#include "text/json_writer.h"

namespace orvane::download {

namespace {

// Events kept for streams that fall behind; one further back starts over.
constexpr std::size_t EVENTS_KEPT = 4096;

}  // namespace

bool QueueEvents::publish(const QueueList::Items& items) {
    const auto now = std::chrono::steady_clock::now();
    const auto emit = [&](std::string data) {
        events_.emplace_back(++sequence_, "data: " + std::move(data) + "\n\n");
        if (events_.size() > EVENTS_KEPT) events_.pop_front();
    };
    const std::uint64_t before = sequence_;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QueueItem& item = items[i];
        std::string json = item_json(item, i);
        auto& last = published_[item.id];
        // The position is part of the JSON, so moving one item also sends events for the items
        // whose index shifted.
        if (last.json == json) continue;
        std::string without_progress = item_json_without_progress(item, i);
        const bool progress_only = !last.json.empty() && without_progress == last.without_progress;
        if (progress_only) {
            // Leaves `last` untouched, so the held-back change still differs at the next publish.
            // After an event at 1000 ms, one at 1200 ms waits and one at 1300 ms goes out.
            if (now - last.progress_at < PROGRESS_EVENT_GAP) continue;  // too soon after the last one
            last.progress_at = now;
        }
        last.json = json;
        last.without_progress = std::move(without_progress);
        emit(std::move(json));
    }
    for (auto it = published_.begin(); it != published_.end();) {
        const bool gone = std::none_of(items.begin(), items.end(),
                                       [&](const QueueItem& item) { return item.id == it->first; });
        if (gone) {
            emit(text::JsonObjectWriter().string("id", it->first).boolean("removed", true).str());
            it = published_.erase(it);
        } else {
            ++it;
        }
    }
    return sequence_ != before;
}

std::optional<std::vector<std::string>> QueueEvents::catch_up(std::uint64_t& seen,
                                                              const QueueList::Items& items) const {
    // With 10 as the oldest kept event, a stream at 9 misses nothing; one at 8 has lost event 9.
    const bool behind = seen == 0 || (!events_.empty() && events_.front().first > seen + 1);
    if (!behind) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < items.size(); ++i) out.push_back("data: " + item_json(items[i], i) + "\n\n");
    seen = sequence_;
    return out;
}

std::vector<std::string> QueueEvents::after(std::uint64_t& seen) const {
    std::vector<std::string> out;
    for (const auto& [number, event] : events_) {
        if (number > seen) out.push_back(event);
    }
    seen = sequence_;
    return out;
}

}  // namespace orvane::download

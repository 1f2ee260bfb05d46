#pragma once
// The lookups: each queued item's page is read once, when it is queued, by
// a thread of its own and in the queue's order. yt-dlp's information is
// kept in queue-info/ (one file per item), and a download within the hour
// takes it instead of reading the site again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "download/jobs/queue_state.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// Where the kept information of queued items lives, one file per item.
inline constexpr const char* INFO_FOLDER = "queue-info";
// Format links in kept information expire: older information is read again.
inline constexpr std::chrono::minutes INFO_FRESH_FOR{60};

class QueueLookups {
public:
    QueueLookups(QueueState& state, tools::ToolManager& tools) : state_(state), tools_(tools) {}
    QueueLookups(const QueueLookups&) = delete;
    QueueLookups& operator=(const QueueLookups&) = delete;

    // At start, under the lock: items whose kept information is still fresh
    // take it (no lookup), and kept files that no item needs go.
    void adopt_kept_locked();
    // Starts the lookup thread; it ends once the state is `stopping`.
    void start();
    void join();

    // Under the lock: the stops of the lookups under way, and whether any is.
    [[nodiscard]] std::vector<std::stop_source> stops_locked() const;
    [[nodiscard]] bool looking_locked() const;

    // The item's kept information when it is still fresh.
    [[nodiscard]] static std::optional<std::filesystem::path> fresh_info(const QueueItem& item);
    // The item's kept information goes.
    void forget(const QueueItem& item) const;

private:
    void run();
    [[nodiscard]] std::filesystem::path info_stem(const std::string& id) const;

    QueueState& state_;
    tools::ToolManager& tools_;
    std::thread thread_;
};

}  // namespace orvane::download

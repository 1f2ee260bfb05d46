#pragma once
// The tool report, worked out in the background and cached, never on a
// request's path.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/tool_report.h"

namespace orvane::tools {

class ToolStatusCache {
public:
    using Inspect = std::function<ToolReport()>;

    // `inspect` works one report out; by default this process's tools today.
    explicit ToolStatusCache(Inspect inspect = {});
    // Waits for a background refresh that is running (its version checks
    // end within their time limit).
    ~ToolStatusCache();
    ToolStatusCache(const ToolStatusCache&) = delete;
    ToolStatusCache& operator=(const ToolStatusCache&) = delete;

    // Has the report worked out again on a thread the cache owns, which
    // ends once no request is left: requests made while it runs are served
    // by one more round of it, and none stays idle afterwards.
    void refresh_in_background();
    // Works the report out on the calling thread and stores it.
    void refresh_now();
    // The newest report; waits only until the first one is ready.
    ToolReport current();
    // The newest report if there is one yet, without waiting.
    [[nodiscard]] std::optional<ToolReport> latest() const;

private:
    ToolReport work_out() const;
    void store(unsigned generation, ToolReport report);
    void background();

    Inspect inspect_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<ToolReport> report_;
    unsigned started_ = 0;  // refreshes started; each stores only if no newer one has
    unsigned stored_ = 0;   // the refresh whose report is stored
    bool background_asked_ = false;
    bool worker_running_ = false;
    bool stopping_ = false;
    std::thread worker_;  // the last background refresh; joined before the next one starts
};

}  // namespace orvane::tools

#pragma once
// A download and a tool fetch (the yt-dlp update, the FFmpeg fetch) never
// run at the same time, and neither runs twice at once: one gate, taken and
// released under one lock. The download side takes it in submit, the tools
// side in the fetch job.

#include <mutex>

namespace orvane::tools {

enum class Work { none, download, tool_fetch };

class WorkGate {
public:
    // Takes the gate for `wanted`; returns Work::none when it was free and
    // is now held, otherwise what holds it (the gate stays as it was).
    [[nodiscard]] Work begin(Work wanted);

    // Releases the gate taken by a successful begin.
    void end();

private:
    std::mutex lock_;
    Work running_ = Work::none;
};

}  // namespace orvane::tools

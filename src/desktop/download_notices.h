#pragma once
// What the desktop hears of the downloads: a notice when one ends (saved or
// failed), one notice instead when the queue runs empty after several, and
// the computer kept awake while downloads run. No notice while the page is
// in front of the user, and none when "Notify me when downloads finish" is off.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "download/jobs/queue.h"
#include "platform/desktop_notices.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::desktop {

// Downloads that ended since the queue was last idle.
struct EndedTally {
    int saved = 0;
    int failed = 0;
};

// The notice for one end, given the tally of the ends before it (which it
// updates, and clears when the queue is idle again). nullopt: nothing to say
// (a cancel is the user's own doing).
std::optional<platform::DesktopNotice> notice_for(const download::FinishedDownload& ended, EndedTally& tally);

// Whether the page is visible and focused, as the page itself last said.
// A page that goes away without a word is taken as gone once its last
// report is older than FRESH_FOR (the page repeats it more often).
class PageFocus {
public:
    static constexpr std::chrono::seconds FRESH_FOR{45};
    void report(bool focused);
    [[nodiscard]] bool focused() const;

private:
    mutable std::mutex lock_;
    bool focused_ = false;
    std::chrono::steady_clock::time_point at_{};
};

class DownloadNotices final : public download::QueueActivity {
public:
    using Show = std::function<void(const platform::DesktopNotice&)>;
    using KeepAwake = std::function<std::unique_ptr<platform::AwakeHold>()>;
    // The platform's own by default; tests hand in their own.
    explicit DownloadNotices(const PageFocus& focus, std::function<bool()> enabled = {}, Show show = {},
                             KeepAwake keep_awake = {});

    void download_started() override;
    void download_ended(const download::FinishedDownload& ended) override;

private:
    const PageFocus& focus_;
    std::function<bool()> enabled_;
    Show show_;
    KeepAwake keep_awake_;
    std::mutex lock_;
    EndedTally tally_;
    std::unique_ptr<platform::AwakeHold> awake_;
};

// POST /page-focus with focused=yes|no: the page says whether it is in front.
void page_focus(const httplib::Request& request, httplib::Response& response, PageFocus& focus);

}  // namespace orvane::desktop

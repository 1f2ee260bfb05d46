#include "app/shutdown.h"

#include <atomic>
#include <chrono>

#include "app/tray.h"
#include "download/jobs/queue.h"
#include "download/ytdlp/preview.h"
#include "platform/exit_requests.h"
#include "platform/process.h"
#include "platform/tray.h"

namespace orvane::app {

namespace {

std::atomic<download::DownloadQueue*> exit_downloads{nullptr};

// A cancelled download ends its children at once; its folder may take a
// moment more where a file is still held open (Windows). Bounded, so that
// a stuck step never keeps the process alive.
constexpr auto DOWNLOAD_END_WAIT = std::chrono::seconds(5);

}  // namespace

void end_downloads_on_exit(download::DownloadQueue& queue) { exit_downloads.store(&queue); }

void end_process_now(int signal) {
    // Nothing of the download is left behind: its children end and its
    // work folder goes before the process does.
    if (download::DownloadQueue* downloads = exit_downloads.load()) downloads->close_and_wait(DOWNLOAD_END_WAIT);
    (void)download::remove_preview_file();
    // The icon leaves the tray first on every way out: Windows would keep a
    // dead process's icon there until the pointer passes over it.
    if (platform::TrayIcon* icon = tray_icon.load(std::memory_order_acquire)) {
        try {
            icon->stop();
        } catch (...) {
            // The process ends regardless.
        }
    }
    // Nothing we started outlives us: yt-dlp and whatever it runs end here too.
    platform::end_child_processes();
    platform::end_as_requested(signal);
}

void shutdown_server(const httplib::Request&, httplib::Response&) { end_process_now(); }

}  // namespace orvane::app

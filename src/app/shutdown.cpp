#include "app/shutdown.h"

#include <cstdlib>

#include "app/tray.h"
#include "platform/process.h"
#include "platform/tray.h"

namespace orvane::app {

void end_process_now() {
    // Nothing we started outlives us: yt-dlp and whatever it runs end here too.
    platform::end_child_processes();
    std::_Exit(0);
}

void shutdown_server(const httplib::Request&, httplib::Response&) {
    if (platform::TrayIcon* icon = tray_icon.load(std::memory_order_acquire)) {
        try {
            icon->stop();
        } catch (...) {
            // The process ends regardless.
        }
    }
    end_process_now();
}

}  // namespace orvane::app

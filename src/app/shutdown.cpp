#include "app/shutdown.h"

#include <cstdlib>

#include "app/tray.h"
#include "platform/process.h"
#include "platform/tray.h"

namespace orvane::app {

void end_process_now() {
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
    std::_Exit(0);
}

void shutdown_server(const httplib::Request&, httplib::Response&) { end_process_now(); }

}  // namespace orvane::app

#include "app/tray.h"

#include "app/shutdown.h"
#include "platform/browser.h"
#include "tools/tool_manager.h"

namespace orvane::app {

std::atomic<platform::TrayIcon*> tray_icon{nullptr};

platform::RgbImage tray_picture() {
    platform::RgbImage image;
    image.width = 64;
    image.height = 64;
    image.pixels.reserve(64 * 64 * 3);
    for (int i = 0; i < 64 * 64; ++i) image.pixels.insert(image.pixels.end(), {44, 62, 80});
    return image;
}

void start_tray(tools::ToolManager& tools) {
    try {
        platform::TrayIconSpec spec;
        spec.name = "Orvane";
        spec.title = "Orvane";
        spec.picture = tray_picture();
        spec.open_item = {"Open Orvane", [] { platform::open_in_browser(PAGE_ADDRESS); }};
        spec.menu_item = "Exit Orvane";
        spec.on_menu_item = [] { end_process_now(); };
        // Same as the page's button; its progress shows in the page's notice.
        spec.more_items.push_back({"Update yt-dlp", [&tools] { (void)tools.start_ytdlp_update(); }});
        spec.more_items.push_back({"Get Deno", [&tools] { (void)tools.start_deno_fetch(); }});
        // Deliberately never freed: the process ends without clean-up.
        platform::TrayIcon* icon = platform::create_tray_icon(spec).release();
        tray_icon.store(icon, std::memory_order_release);
        icon->run();
    } catch (...) {
        // No tray on this desktop: the program goes on without one.
    }
}

}  // namespace orvane::app

#pragma once
// The system-tray icon with its small menu.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, 3 bytes per pixel
};

struct TrayMenuItem {
    std::string label;
    std::function<void()> action;  // runs on the tray thread
};

// The menu: `open_item` first, then `more_items`, then `menu_item` last.
struct TrayIconSpec {
    std::string name;
    std::string title;      // shown when the pointer rests on the icon
    RgbImage picture;
    // Also the icon's default action: a left click (Windows, an XEmbed
    // tray), or a middle click on a StatusNotifier panel, where the left
    // click is the panel's own and shows the menu.
    TrayMenuItem open_item;
    std::string menu_item;  // the last entry
    std::function<void()> on_menu_item;  // runs on the tray thread
    std::vector<TrayMenuItem> more_items;  // shown between the two
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Runs the icon's event loop on the calling thread until stop() or failure.
    virtual void run() = 0;
    // May be called from any thread.
    virtual void stop() = 0;
};

// Builds the icon without showing it yet. Throws std::runtime_error when the
// platform has no tray facility (no display, no tray host support).
std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec);

}  // namespace orvane::platform

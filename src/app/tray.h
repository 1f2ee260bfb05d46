#pragma once
#include <atomic>

#include "platform/tray.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::app {

// Set once by the tray thread, before the icon runs; readers see either no
// icon or a complete one. The icon lives until the process ends.
extern std::atomic<platform::TrayIcon*> tray_icon;

// The page's address, as the browser is given it.
inline constexpr const char* PAGE_ADDRESS = "http://127.0.0.1:5000";

// The 64 x 64 picture, every pixel #2c3e50.
platform::RgbImage tray_picture();

// The tray thread's body: builds the icon and runs its event loop. Every
// failure is swallowed; the page's Exit button still ends the program.
// "Open Orvane" opens the page in the browser again. The
// "Update yt-dlp" and "Get Deno" items start their fetch through `tools`,
// which lives as long as the process.
void start_tray(tools::ToolManager& tools);

}  // namespace orvane::app

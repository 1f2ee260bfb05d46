#pragma once
#include <atomic>

#include "platform/tray.h"

namespace orvane::app {

// Set once by the tray thread, before the icon runs; readers see either no
// icon or a complete one. The icon lives until the process ends.
extern std::atomic<platform::TrayIcon*> tray_icon;

// The 64 x 64 picture, every pixel #2c3e50.
platform::RgbImage tray_picture();

// The tray thread's body: builds the icon and runs its event loop. Every
// failure is swallowed; the page's Exit button still ends the program.
void start_tray();

}  // namespace orvane::app

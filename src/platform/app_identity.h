#pragma once
// The name Windows knows Orvane by (its AppUserModelID). The Start-menu
// shortcut that the installer makes carries the same id (packaging/windows.cmake
// reads it from this line), and the process sets it on itself: Windows shows
// a notification only for a process whose id matches a shortcut of the
// Start menu, and groups its taskbar button with that shortcut.

namespace orvane::platform {

inline constexpr char APP_USER_MODEL_ID[] = "Orvane.Orvane";

// Gives this process that id; call before the first window or tray icon.
// Nothing to do on Linux, where desktops go by the desktop entry's name.
void adopt_app_identity();

}  // namespace orvane::platform

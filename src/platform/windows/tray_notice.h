#pragma once
#include "platform/desktop_notices.h"

namespace orvane::platform::windows {

// Shows `notice` as the tray icon's notification (NIF_INFO), from the tray's
// own thread; a click on it shows `notice.reveal` in Explorer. False when no
// tray icon is up.
bool show_tray_notice(const DesktopNotice& notice);

}  // namespace orvane::platform::windows

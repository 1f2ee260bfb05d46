#pragma once
// What the desktop is told while downloads run: a notice when one ends, and
// a hold that keeps the computer from going to sleep meanwhile. Both fail
// silently where the desktop offers no such service.
//
// Linux: org.freedesktop.Notifications on the session bus (with a "Show in
// folder" action where the notification server supports actions), and a
// "sleep" inhibitor taken through logind's Inhibit on the system bus.
// Windows: the tray icon's notification (Shell_NotifyIconW with NIF_INFO,
// shown as a toast by Windows 10 and 11; a click opens the folder), and
// SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED).

#include <memory>
#include <string>

namespace orvane::platform {

struct DesktopNotice {
    std::string title;
    std::string body;
    // UTF-8 path of the file (or folder) a click on the notice shows; empty for none.
    std::string reveal;
};

// Hands the notice over and returns without waiting for the desktop: the
// notice is sent from a thread of the facility's own. Callable from any thread.
void show_desktop_notice(const DesktopNotice& notice);

// The computer stays awake (the screen may still turn off) until the hold
// is destroyed, which may happen on any thread.
class AwakeHold {
public:
    virtual ~AwakeHold() = default;
};

// nullptr where nothing can keep the computer awake.
std::unique_ptr<AwakeHold> keep_system_awake(const std::string& why);

}  // namespace orvane::platform

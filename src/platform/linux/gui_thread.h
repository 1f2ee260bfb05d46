#pragma once
// The one thread that owns GTK. The tray icon and every folder dialog live
// on it; other threads hand their work over with post() and wait for the
// result themselves. Internal to the Linux desktop layer.

#include <functional>

namespace orvane::platform::gui {

// Starts the GUI thread on first use and reports whether GTK found a display.
// Later calls return the first answer at once. Never blocks for long: without
// a display GTK gives up immediately instead of aborting the process.
[[nodiscard]] bool start();

// Queues `task` to run on the GUI thread, even when called from that thread
// (it never runs inline). Only valid after start() returned true. A task
// that throws is dropped; callers that need an answer catch inside.
void post(std::function<void()> task);

}  // namespace orvane::platform::gui

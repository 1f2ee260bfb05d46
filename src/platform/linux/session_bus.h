#pragma once

namespace orvane::platform::linux_desktop {

// Whether the session announces a bus (its address, or the bus socket in
// XDG_RUNTIME_DIR). Only then is the session bus asked for: GIO would
// otherwise autolaunch a bus of its own, a daemon nobody listens on.
bool session_bus_configured();

}  // namespace orvane::platform::linux_desktop

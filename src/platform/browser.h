#pragma once
#include <string>

namespace orvane::platform {

// Asks the desktop to open an address in the user's default browser.
// Returns false when no browser could be started.
bool open_in_browser(const std::string& address);

}  // namespace orvane::platform

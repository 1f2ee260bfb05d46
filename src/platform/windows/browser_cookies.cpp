#include "platform/browser_cookies.h"

namespace orvane::platform {

// Since app-bound encryption, only the browser itself can decrypt them.
bool chromium_cookies_readable() { return false; }

}  // namespace orvane::platform

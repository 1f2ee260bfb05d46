#include "platform/browser_cookies.h"

namespace orvane::platform {

// yt-dlp decrypts them with the desktop's keyring, or reads them as they are.
bool chromium_cookies_readable() { return true; }

}  // namespace orvane::platform

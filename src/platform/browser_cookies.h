#pragma once
// What yt-dlp can read of the browsers' cookie stores on this platform.

namespace orvane::platform {

// False where Chromium-based browsers (Chrome, Edge, Brave) keep their
// cookies under an encryption that yt-dlp cannot undo: on Windows, their
// app-bound encryption (yt-dlp issue 10927). Firefox and a cookies.txt
// file work everywhere.
bool chromium_cookies_readable();

}  // namespace orvane::platform

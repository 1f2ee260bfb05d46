#pragma once
// Fetching yt-dlp's standalone release into the user tools folder: from the
// fixed release address, checked against the release's SHA2-256SUMS, tried
// with --version and only then put in place by one rename.

#include <functional>
#include <string>
#include <string_view>

#include "tools/release_fetch.h"

namespace orvane::tools {

// ".../yt-dlp/yt-dlp/releases/latest/download/FILE" on the source's host.
std::string release_address(const ReleaseSource& source, std::string_view file);

// Fetches and installs yt-dlp. `on_percent` gets the share of the file
// received (0-100, never decreasing). Blocks until done; any failure leaves
// the yt-dlp that was there untouched and removes the temporary file.
ToolFetchResult update_ytdlp(const ReleaseSource& source, const ToolFolder& folder,
                             const std::function<void(double)>& on_percent);

}  // namespace orvane::tools

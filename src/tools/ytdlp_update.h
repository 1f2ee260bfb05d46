#pragma once
// Fetching yt-dlp's standalone release into the user tools folder: from the
// fixed release address, checked against the release's SHA2-256SUMS, tried
// with --version and only then put in place by one rename.

#include <functional>
#include <string>
#include <string_view>

#include "tools/release_fetch.h"

namespace orvane::tools {

// Which releases yt-dlp comes from: its stable releases or its nightly builds.
enum class YtdlpChannel { stable, nightly };

// ".../yt-dlp/yt-dlp/releases/latest/download/FILE" on the source's host, or
// ".../yt-dlp/yt-dlp-nightly-builds/releases/latest/download/FILE" for nightly.
std::string release_address(const ReleaseSource& source, std::string_view file,
                            YtdlpChannel channel = YtdlpChannel::stable);

// The channel of the stored "ytdlp_channel" setting.
YtdlpChannel stored_ytdlp_channel();

// Fetches and installs yt-dlp from `channel`: the newest of that channel
// replaces the copy there, whichever channel it came from. `on_percent` gets the share of the file
// received (0-100, never decreasing). Blocks until done; any failure leaves
// the yt-dlp that was there untouched and removes the temporary file.
ToolFetchResult update_ytdlp(const ReleaseSource& source, const ToolFolder& folder, YtdlpChannel channel,
                             const std::function<void(double)>& on_percent);
// The same from the stored channel.
ToolFetchResult update_ytdlp(const ReleaseSource& source, const ToolFolder& folder,
                             const std::function<void(double)>& on_percent);

}  // namespace orvane::tools

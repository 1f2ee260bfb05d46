#pragma once
// Fetching Deno, the JavaScript runtime yt-dlp enables by default, into the
// user tools folder: Deno's own release zip, checked against the checksum
// published beside it, its one program taken out and tried before it
// replaces anything.

#include <functional>
#include <string>
#include <string_view>

#include "tools/release_fetch.h"

namespace orvane::tools {

// ".../denoland/deno/releases/latest/download/FILE" on the source's host.
std::string deno_release_address(const ReleaseSource& source, std::string_view file);

// Fetches this platform's zip and puts deno (deno.exe) into the tools
// folder. Blocks until done; any failure leaves the copy that was there and
// removes what the fetch made.
ToolFetchResult fetch_deno(const ReleaseSource& source, const ToolFolder& folder,
                           const std::function<void(double)>& on_percent);

}  // namespace orvane::tools

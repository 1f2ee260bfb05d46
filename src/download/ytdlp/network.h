#pragma once
// yt-dlp's network arguments from the tools settings: the proxy, given to
// every run, and the pauses of "be gentle" for the items of a large playlist.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

// The playlist size above which "be gentle" pauses between items.
inline constexpr std::size_t GENTLE_PLAYLIST_SIZE = 10;

// "--proxy" for a proxy setting: nothing for "system" (yt-dlp then takes
// the environment's proxy, as it always did), an empty address for "none"
// (yt-dlp's way to go direct), else the address.
std::vector<std::string> proxy_arguments(std::string_view proxy_setting);

// The pauses of yt-dlp's "-t sleep" preset, written out: Debian's yt-dlp
// 2023.03.04 has each option but not "-t". Empty unless `gentle` is "yes"
// and the item is one of more than GENTLE_PLAYLIST_SIZE queued together.
std::vector<std::string> gentle_arguments(std::string_view gentle, std::size_t playlist_items);

// The proxy arguments of the stored setting.
std::vector<std::string> network_arguments();

}  // namespace orvane::download

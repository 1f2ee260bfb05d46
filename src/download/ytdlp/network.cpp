#include "download/ytdlp/network.h"

#include "settings/settings.h"

namespace orvane::download {

std::vector<std::string> proxy_arguments(std::string_view proxy_setting) {
    if (proxy_setting == "system") return {};
    if (proxy_setting == "none") return {"--proxy", ""};
    return {"--proxy", std::string(proxy_setting)};
}

std::vector<std::string> gentle_arguments(std::string_view gentle, std::size_t playlist_items) {
    if (gentle != "yes" || playlist_items <= GENTLE_PLAYLIST_SIZE) return {};
    // yt-dlp 2026.08.19's "-t sleep": a pause before each download (10 to
    // 20 s, so between one item's start and the next), between requests,
    // and before each subtitle.
    return {"--sleep-subtitles", "5", "--sleep-requests", "0.75", "--sleep-interval", "10",
            "--max-sleep-interval", "20"};
}

std::vector<std::string> network_arguments() { return proxy_arguments(settings::get_tool_settings().proxy); }

}  // namespace orvane::download

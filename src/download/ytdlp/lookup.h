#pragma once
// Reading an item or a playlist from the site without downloading it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

struct ItemLookup {
    bool ok = false;
    std::string title;
    std::string thumbnail;
    std::optional<double> duration;
    // yt-dlp's whole information about the item, when it wrote it.
    std::optional<std::filesystem::path> info_json;
    std::string error;  // when not ok: why, in yt-dlp's words where it had some
    // The item's subtitle tracks as JSON (see subtitle_tracks_json).
    std::string subtitle_tracks = "[]";
};

// The subtitle tracks of yt-dlp's information about an item, as JSON:
// [{"lang", "name", "auto"}], the uploader's own first, then automatic
// captions. Tracks that the site translates on the fly, and live chat, are
// not subtitles of the video and are left out.
std::string subtitle_tracks_json(const nlohmann::json& info);

// Looks the item up and keeps yt-dlp's information as `info_json_stem` +
// ".info.json". Ends yt-dlp at once when `stop` is asked.
ItemLookup look_up_item(const tools::ToolManager& tools, const std::string& url,
                        const std::filesystem::path& info_json_stem, const std::stop_token& stop);

struct PlaylistEntry {
    std::string url;
    std::string title;
    std::optional<double> duration;
    bool available = true;
};

struct PlaylistListing {
    bool ok = false;
    bool playlist = false;  // false: the link names one video
    std::string title;
    std::vector<PlaylistEntry> entries;
    std::string error;
};

// The entries of yt-dlp's flat listing (-J --flat-playlist), in order. An
// entry without a link is left out; one the site marks private, deleted or
// for members only is not available.
PlaylistListing playlist_from_json(const nlohmann::json& document);

// How long a playlist listing may take before it is given up.
inline constexpr std::chrono::seconds PLAYLIST_TIME_LIMIT{45};

PlaylistListing list_playlist(const tools::ToolManager& tools, const std::string& url,
                              std::chrono::milliseconds time_limit = PLAYLIST_TIME_LIMIT);

}  // namespace orvane::download

#pragma once
// Reading what yt-dlp prints: progress lines and the item line, each behind
// a marker of ours so that no other output can be taken for them.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "download/progress/progress.h"

namespace orvane::download {

inline constexpr std::string_view PROGRESS_MARKER = "[orvane-progress]";
inline constexpr std::string_view ITEM_MARKER = "[orvane-item]";
// The item's live status, printed before yt-dlp's match filter decides on it.
inline constexpr std::string_view LIVE_STATUS_MARKER = "[orvane-live-status]";
// Printed alone once everything is fetched, before the post-processing.
inline constexpr std::string_view POST_PROCESSING_MARKER = "[orvane-post-processing]";

// A progress line as printed through the progress template; nullopt for any
// other line or for a line whose JSON is not an object with a text status.
std::optional<ProgressReport> parse_progress_line(std::string_view line);

// The item line printed after the final move: {"title": ..., "filepath": ...}.
std::optional<nlohmann::json> parse_item_line(std::string_view line);

// The description of an "ERROR: ..." line of stderr, or nullopt.
std::optional<std::string> parse_error_line(std::string_view line);

// The whole of a "WARNING: ..." line of stderr, or nullopt.
std::optional<std::string> parse_warning_line(std::string_view line);

// The text after the live-status marker ("is_live", "not_live", "NA", ...).
std::optional<std::string> parse_live_status_line(std::string_view line);

}  // namespace orvane::download

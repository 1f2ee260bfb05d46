#pragma once
// What a person is told when yt-dlp fails: a short message in plain words
// (what happened, what to do) for the messages that users meet most. The
// original text stays available beside it.

#include <optional>
#include <string_view>

namespace orvane::download {

// Our own description of a live stream that the download refused: it would
// never end. The table below explains it like yt-dlp's own messages.
inline constexpr std::string_view LIVE_NOW_DESCRIPTION =
    "The item is live right now (live_status: is_live); a live stream is not downloaded.";

// The plain-words message for a failure description (yt-dlp's error line,
// perhaps followed by the warnings that explain it), or nullopt when no row
// fits. Matched on stable parts of the texts, ignoring ASCII case.
std::optional<std::string_view> plain_error_message(std::string_view description);

// A warning that says why YouTube formats went missing: no JavaScript
// runtime yt-dlp accepts, or its challenge solving failed. Worth keeping
// beside the error that followed it.
bool is_runtime_warning(std::string_view warning);

}  // namespace orvane::download

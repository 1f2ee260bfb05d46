#pragma once
// What a person is told when yt-dlp fails: a short message in plain words
// (what happened, what to do) for the messages that users meet most. The
// original text stays available beside it.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {
class JsonObjectWriter;
}

namespace orvane::download {

// Our own description of a live stream that the download refused: it would
// never end. The table below explains it like yt-dlp's own messages.
inline constexpr std::string_view LIVE_NOW_DESCRIPTION =
    "The item is live right now (live_status: is_live); a live stream is not downloaded.";

// What the page can offer beside a message: a button that fixes the cause.
enum class FailureAction { none, update_ytdlp, sign_in_cookies };

// "update-ytdlp", "sign-in-cookies", or "" for none.
std::string_view failure_action_name(FailureAction action);

struct PlainError {
    std::string_view message;
    FailureAction action = FailureAction::none;
};

// The plain-words message for a failure description (yt-dlp's error line,
// perhaps followed by the warnings that explain it, or a tool fetch's
// reason), or nullopt when no row fits. Matched on stable parts of the
// texts, ignoring ASCII case.
std::optional<PlainError> plain_error(std::string_view description);
std::optional<std::string_view> plain_error_message(std::string_view description);

// A failure as the page shows it: the plain words as the message and the
// original under details where a row fits, else the original alone.
struct ShownFailure {
    std::string error;
    std::string details;  // empty when the error is the original itself
    FailureAction action = FailureAction::none;
};
ShownFailure shown_failure(std::string_view description);

// Writes "error", "details" (null when none) and "action" (null when none).
void write_failure(text::JsonObjectWriter& json, const ShownFailure& failure);

// A tool fetch's failure in plain words: `lead` names the fetch ("yt-dlp
// could not be updated"), `reason` is the fetch's own text. nullopt when the
// reason is none of the connection failures that have plain words.
std::optional<std::string> plain_fetch_failure(std::string_view lead, std::string_view reason);

// The refusal for text that is not a link; empty when `url` looks like one
// (a scheme such as https:// and something after it, or a host name with a
// dot and no blanks).
std::string_view not_a_link_refusal(std::string_view url);

// A warning that says why YouTube formats went missing: no JavaScript
// runtime yt-dlp accepts, or its challenge solving failed. Worth keeping
// beside the error that followed it.
bool is_runtime_warning(std::string_view warning);

}  // namespace orvane::download

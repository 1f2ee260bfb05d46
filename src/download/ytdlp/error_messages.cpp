#include "download/ytdlp/error_messages.h"

#include <array>
#include <initializer_list>
#include <string>

#include "text/ascii_case.h"

namespace orvane::download {

namespace {

struct Row {
    std::initializer_list<std::string_view> needles;  // any one of them, lower case
    std::string_view message;
};

// Most of these are YouTube's own reasons, which yt-dlp relays and extends
// with hints of its own. The order matters where a text holds several
// needles: the specific reasons come first, the runtime (whose warning may
// follow any error) after every reason YouTube gave, and the generic HTTP
// and format failures last, since a missing runtime explains them.
const std::array ROWS = {
    // The cookies chosen under "Sign-in cookies" could not be read at all.
    Row{{"cookies database", "cookie database", "failed to decrypt with dpapi"},
        "yt-dlp could not read the cookies of the browser chosen under \u201cSign-in cookies\u201d: the "
        "browser has no profile for this user, or it keeps its cookies locked or encrypted (Chrome, Edge and "
        "Brave on Windows). Close the browser and try again, or choose Firefox or a cookies.txt file."},
    // "Sign in to confirm you’re not a bot", with a typographic apostrophe.
    Row{{"not a bot", "captcha challenge"},
        "YouTube wants to be sure you are not a bot before it hands this video over. Under "
        "\u201cSign-in cookies\u201d choose the browser you are signed in to YouTube with (or a cookies.txt "
        "file), then try again."},
    Row{{"private video"},
        "This video is private. If the uploader has shared it with you, choose the browser you are "
        "signed in with under \u201cSign-in cookies\u201d, then try again."},
    Row{{"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"},
        "This video is age-restricted: YouTube shows it only to signed-in adults. Choose the browser you "
        "are signed in with under \u201cSign-in cookies\u201d, then try again."},
    Row{{"members-only", "join this channel to get access"},
        "This video is for the channel's members only. If you are a member, choose the browser you are "
        "signed in with under \u201cSign-in cookies\u201d, then try again."},
    Row{{"live event will begin", "premieres in", "premiere will begin", "this live event has not started"},
        "This live event or premiere has not begun yet. Try again once it is over."},
    Row{{"live right now", "is live now"},
        "This stream is live right now, and its download would never end. Try again once the stream is "
        "over."},
    Row{{"available in your country", "not available from your location", "geo restriction",
         "geo-restricted"},
        "The uploader has not made this video available in your country. It cannot be downloaded from "
        "here."},
    Row{{"try again later", "http error 429", "too many requests", "rate-limited", "rate limited"},
        "YouTube is limiting requests from this connection for now, for up to an hour. Wait a while, "
        "then try again."},
    Row{{"video unavailable", "video is unavailable", "has been removed", "no longer available",
         "account associated with this video has been terminated", "removed for violating"},
        "This video is unavailable: it has been removed, or the link is wrong. Check the link."},
    Row{{"unsupported url"},
        "This link is not one yt-dlp can download from. Check that it is the address of a video page."},
    Row{{"no space left on device", "errno 28", "disk full", "not enough space on the disk"},
        "The disk is full. Free some space, or choose another save location, then try again."},
    Row{{"no supported javascript runtime", "signature solving failed", "n challenge solving failed"},
        "YouTube's video pages need a JavaScript runtime that yt-dlp accepts, and none was found. "
        "Install Deno, then try again."},
    Row{{"http error 403"},
        "The site refused the download (HTTP 403 Forbidden). This is most often fixed by updating yt-dlp: "
        "update it, then try again."},
    Row{{"requested format is not available"},
        "None of the formats asked for is offered for this video. Update yt-dlp and try again; should it "
        "go on, choose another format or quality."},
};

bool contains(const std::string& lowered, std::string_view needle) {
    return lowered.find(needle) != std::string::npos;
}

}  // namespace

std::optional<std::string_view> plain_error_message(std::string_view description) {
    const std::string lowered = text::ascii_lowered(std::string(description));
    for (const Row& row : ROWS) {
        for (const std::string_view needle : row.needles) {
            if (contains(lowered, needle)) return row.message;
        }
    }
    return std::nullopt;
}

bool is_runtime_warning(std::string_view warning) {
    const std::string lowered = text::ascii_lowered(std::string(warning));
    return contains(lowered, "no supported javascript runtime") || contains(lowered, "solving failed");
}

}  // namespace orvane::download

#include "download/ytdlp/error_messages.h"

#include <array>
#include <initializer_list>
#include <string>

#include "text/ascii_case.h"
#include "text/json_writer.h"

namespace orvane::download {

namespace {

struct Row {
    std::initializer_list<std::string_view> needles;  // any one of them, lower case
    std::string_view message;
    FailureAction action = FailureAction::none;
};

constexpr auto COOKIES = FailureAction::sign_in_cookies;
constexpr auto UPDATE = FailureAction::update_ytdlp;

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
        "Brave on Windows). Close the browser and try again, or choose Firefox or a cookies.txt file.",
        COOKIES},
    // "Sign in to confirm you’re not a bot", with a typographic apostrophe.
    Row{{"not a bot", "captcha challenge"},
        "YouTube wants to be sure you are not a bot before it hands this video over. Under "
        "\u201cSign-in cookies\u201d choose the browser you are signed in to YouTube with (or a cookies.txt "
        "file), then try again.",
        COOKIES},
    Row{{"private video"},
        "This video is private. If the uploader has shared it with you, choose the browser you are "
        "signed in with under \u201cSign-in cookies\u201d, then try again.", COOKIES},
    Row{{"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"},
        "This video is age-restricted: YouTube shows it only to signed-in adults. Choose the browser you "
        "are signed in with under \u201cSign-in cookies\u201d, then try again.", COOKIES},
    Row{{"members-only", "join this channel to get access"},
        "This video is for the channel's members only. If you are a member, choose the browser you are "
        "signed in with under \u201cSign-in cookies\u201d, then try again.", COOKIES},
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
        "update it, then try again.",
        UPDATE},
    Row{{"requested format is not available"},
        "None of the formats asked for is offered for this video. Update yt-dlp and try again; should it "
        "go on, choose another format or quality.",
        UPDATE},
    // Text that is no link at all: yt-dlp's generic extractor advises a search.
    Row{{"is not a valid url", "--default-search"},
        "This is not a link. Paste the address of a video page; it begins with https://."},
    // The page itself, as the site answered it. yt-dlp writes "HTTP Error 404";
    // a tool fetch "answered with status 404".
    Row{{"http error 404", "with status 404", "http error 410", "with status 410"},
        "The site has no page at this address (it answered \u201cnot found\u201d). Check the link."},
    Row{{"http error 5", "with status 5"},
        "The site is having trouble of its own right now (it answered with a server error). Try again in a "
        "while."},
    // No network. The name lookup fails first when nothing is connected.
    Row{{"temporary failure in name resolution", "name or service not known", "could not resolve host",
         "nodename nor servname", "getaddrinfo failed", "no address associated with hostname",
         "failed to resolve", "name resolution"},
        "There is no connection to the internet, or the site's name could not be looked up. Check the "
        "connection, then try again."},
    Row{{"connection refused", "network is unreachable", "no route to host", "timed out",
         "did not answer in time", "connection reset", "could not be reached", "couldn't connect",
         "failed to connect", "remote end closed connection", "connection aborted"},
        "The site could not be reached: there is no connection to the internet, or the site is down. Check "
        "the connection, then try again."},
};

bool contains(const std::string& lowered, std::string_view needle) {
    return lowered.find(needle) != std::string::npos;
}

}  // namespace

std::string_view failure_action_name(FailureAction action) {
    switch (action) {
        case FailureAction::none: return "";
        case FailureAction::update_ytdlp: return "update-ytdlp";
        case FailureAction::sign_in_cookies: return "sign-in-cookies";
    }
    return "";
}

std::optional<PlainError> plain_error(std::string_view description) {
    const std::string lowered = text::ascii_lowered(std::string(description));
    for (const Row& row : ROWS) {
        for (const std::string_view needle : row.needles) {
            if (contains(lowered, needle)) return PlainError{row.message, row.action};
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> plain_error_message(std::string_view description) {
    if (const auto plain = plain_error(description)) return plain->message;
    return std::nullopt;
}

ShownFailure shown_failure(std::string_view description) {
    if (const auto plain = plain_error(description)) {
        return {std::string(plain->message), std::string(description), plain->action};
    }
    return {std::string(description), {}, FailureAction::none};
}

void write_failure(text::JsonObjectWriter& json, const ShownFailure& failure) {
    json.string("error", failure.error);
    if (failure.details.empty()) {
        json.null("details");
    } else {
        json.string("details", failure.details);
    }
    if (failure.action == FailureAction::none) {
        json.null("action");
    } else {
        json.string("action", failure_action_name(failure.action));
    }
}

std::optional<std::string> plain_fetch_failure(std::string_view lead, std::string_view reason) {
    static const std::array FETCH_ROWS = {
        Row{{"could not resolve host", "name resolution", "name or service not known", "could not be reached",
             "couldn't connect", "failed to connect", "connection refused", "network is unreachable",
             "timed out", "did not answer in time", "no route to host"},
            "There is no connection to the internet, or the server it comes from could not be reached. Check "
            "the connection, then try again."},
        Row{{"answered with status 5", "transfer was cut off"},
            "The server it comes from is having trouble right now. Try again in a while."},
        Row{{"answered with status 4"},
            "The server it comes from refused it. Try again later; should it go on, update Orvane."},
    };
    const std::string lowered = text::ascii_lowered(std::string(reason));
    for (const Row& row : FETCH_ROWS) {
        for (const std::string_view needle : row.needles) {
            if (contains(lowered, needle)) return std::string(lead) + ". " + std::string(row.message);
        }
    }
    return std::nullopt;
}

std::string_view not_a_link_refusal(std::string_view url) {
    static constexpr std::string_view REFUSAL =
        "This is not a link. Paste the address of a video page; it begins with https://.";
    const std::string_view text = url;
    if (text.empty()) return {};  // "no link" has words of its own where it is asked for
    const auto scheme_end = text.find("://");
    if (scheme_end != std::string_view::npos && scheme_end > 0) {
        const auto is_scheme_char = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '-' || c == '.';
        };
        bool scheme = true;
        for (const char c : text.substr(0, scheme_end)) scheme = scheme && is_scheme_char(c);
        if (scheme && scheme_end + 3 < text.size()) return {};
        return REFUSAL;
    }
    // Without a scheme: a host name with a dot before any path ("youtu.be/x"),
    // and no blanks, which words have and links do not.
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return REFUSAL;
    const std::string_view host = text.substr(0, text.find_first_of("/?#"));
    const auto dot = host.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < host.size()) return {};
    return REFUSAL;
}

bool is_runtime_warning(std::string_view warning) {
    const std::string lowered = text::ascii_lowered(std::string(warning));
    return contains(lowered, "no supported javascript runtime") || contains(lowered, "solving failed");
}

}  // namespace orvane::download

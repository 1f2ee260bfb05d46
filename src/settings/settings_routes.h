#pragma once
// The tools settings (yt-dlp channel, proxy, "be gentle") as the page reads
// and changes them. Other settings join the same two routes as keys of
// their own.

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::settings {

// GET /settings: {"ytdlp_channel", "proxy", "gentle", "notify"}, the proxy
// shown without its password.
void get_settings(const httplib::Request& request, httplib::Response& response);

// POST /settings with any of the fields `ytdlp_channel`, `proxy`, `gentle`,
// `notify` (notify_setting.h):
// stores them and answers like the GET, plus "ytdlp_update" ("started", or
// the reason it was not) when the channel changed, since a change of channel
// fetches that channel's newest yt-dlp. Status 400, nothing stored, for a
// value outside them, with "error" in plain words. A `proxy` equal to the
// address as shown (its password hidden) keeps the address as it is.
void post_settings(const httplib::Request& request, httplib::Response& response, tools::ToolManager& manager);

}  // namespace orvane::settings

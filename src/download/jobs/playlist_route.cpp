/*
 * Answers the page's question which entries a playlist link holds: it takes the url field, has
 * yt-dlp list the playlist through list_playlist, and writes the listing out as one JSON object.
 * The call runs on the request's own thread, so the reply waits for the listing. Nothing is queued
 * and no state is kept here; a failure passes through shown_failure.
 */
#include "download/jobs/playlist_route.h"

#include <httplib.h>

#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/lookup.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/tool_manager.h"

namespace orvane::download {

void playlist(const httplib::Request& request, httplib::Response& response, tools::ToolManager& tools) {
    // Trimmed only: the list= part that a download cuts off is what names the playlist.
    const std::string url(text::trim(text::FormFields::from_request(request).get_or("url", "")));
    if (url.empty()) {
        response.status = 400;
        response.set_content(text::JsonObjectWriter().string("error", "Enter the link of a playlist first.").str(),
                             "application/json");
        return;
    }
    const PlaylistListing listing = list_playlist(tools, url);
    if (!listing.ok) {
        response.status = 502;
        text::JsonObjectWriter json;
        write_failure(json, shown_failure(listing.error));
        response.set_content(json.str(), "application/json");
        return;
    }
    // The array is put together by hand and handed over through raw(); each entry comes from a
    // writer of its own. A listing without entries gives "[]".
    std::string entries = "[";
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const auto& entry = listing.entries[i];
        if (i) entries += ", ";
        text::JsonObjectWriter json;
        json.string("url", entry.url).string("title", entry.title);
        // An entry without a duration still carries the key, as null.
        if (entry.duration) {
            json.number("duration", *entry.duration);
        } else {
            json.null("duration");
        }
        entries += json.boolean("available", entry.available).str();
    }
    entries += "]";
    response.set_content(text::JsonObjectWriter()
                             .boolean("playlist", listing.playlist)
                             .string("title", listing.title)
                             .raw("entries", entries)
                             .str(),
                         "application/json");
}

}  // namespace orvane::download

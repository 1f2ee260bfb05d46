/*
 * Runs yt-dlp to read about one item or a playlist and turns its JSON into plain structs. Looking
 * up an item takes the title, thumbnail and duration from what the run printed, then strips the
 * cookies out of the raw information file, keeps the rest privately and derives the subtitle
 * tracks from that kept copy. Listing a playlist collects one JSON object from the output and
 * converts it entry by entry. Both paths resolve yt-dlp, the cookies and the proxy in that order
 * and return at the first that fails, with the reason in the error field.
 */
#include "download/ytdlp/lookup.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "download/ytdlp/cookies.h"
#include "download/ytdlp/network.h"
#include "download/ytdlp/downloader.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "download/ytdlp/ytdlp_output.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "text/ascii_case.h"
#include "tools/tool_lookup.h"
#include "text/json_writer.h"
#include "tools/tool_manager.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// A key that is absent, null or of another type gives the same empty string. Checking the type
// first matters, because get would throw on a null.
std::string text_or_empty(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Zero counts as a value; a negative, missing or non-numeric one gives nullopt.
std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// yt-dlp's generic extractor hides data of its own behind this in an
// entry's link; the link works without it.
std::string without_smuggled_data(std::string url) {
    // Everything from the marker to the end goes: "page#__youtubedl_smuggle=x" becomes "page".
    const auto at = url.find("#__youtubedl_smuggle=");
    if (at != std::string::npos) url.erase(at);
    return url;
}

// An entry without an availability counts as available unless its title says otherwise. The titles
// are compared exactly, so this needs the title as the listing gave it.
bool entry_available(const nlohmann::json& entry, const std::string& title) {
    const std::string availability = text_or_empty(entry, "availability");
    if (availability == "private" || availability == "needs_auth" || availability == "premium_only" ||
        availability == "subscriber_only") {
        return false;
    }
    // How YouTube's listing names what is gone or hidden.
    return title != "[Private video]" && title != "[Deleted video]" && title != "[Unavailable video]";
}

// The sign-in secrets yt-dlp writes into the information it keeps: the
// cookies it sent, in the item and in each format, and any Cookie header.
void drop_cookies(nlohmann::json& object) {
    if (!object.is_object()) return;
    object.erase("cookies");
    if (const auto headers = object.find("http_headers"); headers != object.end() && headers->is_object()) {
        for (auto it = headers->begin(); it != headers->end();) {
            // Header names ignore case, so "Cookie" and "cookie" both have to go.
            if (text::ascii_lowered(it.key()) == "cookie") {
                // erase returns the element after the removed one; stepping forward as well would
                // skip a header.
                it = headers->erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each entry is handled like the item itself, so its own cookies, headers and nested lists are
    // covered too. An entry that is no object returns at the top.
    for (const char* list : {"formats", "requested_formats", "requested_downloads"}) {
        const auto entries = object.find(list);
        if (entries == object.end() || !entries->is_array()) continue;
        for (auto& entry : *entries) drop_cookies(entry);
    }
}

// The information yt-dlp wrote to `raw` as it is kept in `file`: without
// cookies, readable by its owner alone, and written whole. `raw` goes;
// false when nothing could be kept.
bool keep_privately(const fs::path& raw, const fs::path& file) {
    std::ifstream in(raw, std::ios::binary);
    // With exceptions turned off, a missing, empty or broken file gives a discarded value, which
    // is no object, so nothing is kept.
    auto document = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(in), {}}, nullptr, false);
    // Closed before the removal below, since Windows does not remove a file that is still open.
    in.close();
    bool kept = false;
    if (document.is_object()) {
        drop_cookies(document);
        // The write returns a reason when it fails, so an empty result means the file was kept.
        kept = !platform::write_file_atomically(file, document.dump(), platform::FileAccess::owner_only);
    }
    std::error_code ec;
    // Done whether or not a copy was kept, because the raw file still holds the cookies.
    fs::remove(raw, ec);
    return kept;
}

}  // namespace

ItemLookup look_up_item(const tools::ToolManager& tools, const std::string& url, const fs::path& info_json_stem,
                        const std::stop_token& stop) {
    ItemLookup lookup;
    const auto ytdlp = tools::find_tool("yt-dlp");
    if (!ytdlp) {
        lookup.error = tools::missing_tool_message("yt-dlp");
        return lookup;
    }
    std::optional<fs::path> ffmpeg_location;
    // ffmpeg is optional here: without it the lookup goes on with no location. yt-dlp is given the
    // folder, not the program.
    if (const auto ffmpeg = tools::find_tool("ffmpeg")) ffmpeg_location = ffmpeg->path.parent_path();
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) {
        lookup.error = *cookies.error();
        return lookup;
    }
    // Has to stay in scope until the run ends: its destructor removes the configuration file that
    // the arguments may name.
    const RunProxy proxy;
    if (proxy.error()) {
        lookup.error = *proxy.error();
        return lookup;
    }
    // Information about what the user may see with their sign-in: for them alone.
    if (auto failed = platform::make_private_folder(info_json_stem.parent_path())) {
        lookup.error = "Orvane could not make its folder " + platform::path_to_utf8(info_json_stem.parent_path()) +
                       ": " + *failed;
        return lookup;
    }
    // yt-dlp writes under a name of its own: a kill while it writes leaves
    // a part that is never taken for kept information.
    fs::path raw_stem = info_json_stem;
    // += extends the last name, where /= would add a folder. A stem "a" gives "a.raw.info.json"
    // for yt-dlp's file and "a.info.json" for the kept one.
    raw_stem += ".raw";
    const DownloaderRun run = run_downloader(
        ytdlp->path,
        lookup_arguments(url, raw_stem, ffmpeg_location, tools.js_runtimes_for(*ytdlp), cookies.arguments(),
                         proxy.arguments()),
        nullptr, stop);
    if (!run.item) {
        // yt-dlp's own last error comes first; without one, the text depends on whether the
        // process started at all.
        lookup.error = run.last_error.value_or(run.started ? "yt-dlp found nothing to download at this link."
                                                           : "yt-dlp could not be started: " + run.start_error);
        return lookup;
    }
    // Set before the information is kept: if keeping fails, the lookup still succeeds, with no
    // info_json and the subtitle tracks left at "[]".
    lookup.ok = true;
    lookup.title = text_or_empty(*run.item, "title");
    lookup.thumbnail = text_or_empty(*run.item, "thumbnail");
    lookup.duration = finite_number(*run.item, "duration");
    fs::path raw = raw_stem;
    raw += ".info.json";
    fs::path kept = info_json_stem;
    kept += ".info.json";
    if (platform::is_file(raw) && keep_privately(raw, kept)) {
        lookup.info_json = kept;
        std::ifstream in(kept, std::ios::binary);
        const auto info = nlohmann::json::parse(std::istreambuf_iterator<char>(in), {}, nullptr, false);
        lookup.subtitle_tracks = subtitle_tracks_json(info);
    }
    return lookup;
}

std::string subtitle_tracks_json(const nlohmann::json& info) {
    // Also covers the discarded value of a failed parse, so look_up_item can pass its result on
    // unchecked.
    if (!info.is_object()) return "[]";
    static constexpr std::pair<std::string_view, std::string_view> NAMES[] = {
        {"ar", "Arabic"},    {"cs", "Czech"},      {"da", "Danish"},     {"de", "German"},  {"el", "Greek"},
        {"en", "English"},   {"es", "Spanish"},    {"fi", "Finnish"},    {"fr", "French"},  {"he", "Hebrew"},
        {"hi", "Hindi"},     {"hu", "Hungarian"},  {"id", "Indonesian"}, {"it", "Italian"}, {"ja", "Japanese"},
        {"ko", "Korean"},    {"nl", "Dutch"},      {"no", "Norwegian"},  {"pl", "Polish"},  {"pt", "Portuguese"},
        {"ro", "Romanian"},  {"ru", "Russian"},    {"sv", "Swedish"},    {"th", "Thai"},    {"tr", "Turkish"},
        {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"},
    };
    std::string out = "[";
    for (const bool automatic : {false, true}) {
        const auto tracks = info.find(automatic ? "automatic_captions" : "subtitles");
        if (tracks == info.end() || !tracks->is_object()) continue;
        for (const auto& [lang, formats] : tracks->items()) {
            if (lang == "live_chat" || !formats.is_array() || formats.empty()) continue;
            std::string name;
            bool translated = false;
            for (const auto& format : formats) {
                if (!format.is_object()) continue;
                // The first name found stands, but the loop runs on, since a single translated
                // format rules out the whole track.
                if (name.empty()) name = text_or_empty(format, "name");
                if (text_or_empty(format, "url").find("tlang=") != std::string::npos) translated = true;
            }
            if (translated) continue;
            if (name.empty()) {
                // For "pt-BR" the base is "pt" and the name "Portuguese (pt-BR)"; plain "en" has
                // no separator, stays whole and gives "English".
                const std::string base = lang.substr(0, lang.find_first_of("-_"));
                for (const auto& [code, plain] : NAMES) {
                    if (base == code) name = plain;
                }
                if (name.empty()) name = lang;
                if (base != lang) name += " (" + lang + ")";
            }
            // Beyond the opening bracket means a track is already written, so a comma is due.
            // Counting loop rounds would go wrong, as tracks are skipped.
            if (out.size() > 1) out += ", ";
            out += text::JsonObjectWriter().string("lang", lang).string("name", name).boolean("auto", automatic).str();
        }
    }
    return out + "]";
}

PlaylistListing playlist_from_json(const nlohmann::json& document) {
    PlaylistListing listing;
    if (!document.is_object()) {
        listing.error = "yt-dlp gave no listing for this link.";
        return listing;
    }
    listing.ok = true;
    listing.title = text_or_empty(document, "title");
    const auto entries = document.find("entries");
    // An entries array is enough to make it a playlist, even without the type. A single video has
    // neither and returns as ok with no entries.
    listing.playlist = text_or_empty(document, "_type") == "playlist" || (entries != document.end() && entries->is_array());
    if (entries == document.end() || !entries->is_array()) return listing;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        std::string url = text_or_empty(entry, "url");
        if (url.empty()) url = text_or_empty(entry, "webpage_url");
        if (url.empty()) continue;
        PlaylistEntry item;
        item.url = without_smuggled_data(std::move(url));
        item.title = text_or_empty(entry, "title");
        item.duration = finite_number(entry, "duration");
        item.available = entry_available(entry, item.title);
        // Only after the availability check, which needs the site's title; from here the link
        // stands in for an empty one.
        if (item.title.empty()) item.title = item.url;
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

PlaylistListing list_playlist(const tools::ToolManager& tools, const std::string& url,
                              std::chrono::milliseconds time_limit) {
    PlaylistListing failed;
    const auto ytdlp = tools::find_tool("yt-dlp");
    if (!ytdlp) {
        failed.error = tools::missing_tool_message("yt-dlp");
        return failed;
    }
    const RunCookies cookies(settings::get_cookies_from());
    if (cookies.error()) {
        failed.error = *cookies.error();
        return failed;
    }
    const RunProxy proxy;
    if (proxy.error()) {
        failed.error = *proxy.error();
        return failed;
    }
    std::vector<std::string> argv = {platform::path_to_utf8(ytdlp->path)};
    const auto arguments = playlist_arguments(url, tools.js_runtimes_for(*ytdlp), cookies.arguments(), proxy.arguments());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // -J prints the whole listing as the one line that is a JSON object.
    std::optional<nlohmann::json> document;
    std::optional<std::string> error;
    const auto outcome = platform::run_process(
        argv, {.end_with_parent = true, .time_limit = time_limit, .environment = tools::tool_environment()},
        [&](std::string_view line) {
            // Skips other output without parsing it. A line that starts with a brace but does not
            // parse is ignored, and a later object replaces an earlier one.
            if (!line.starts_with("{")) return;
            try {
                auto parsed = nlohmann::json::parse(line);
                if (parsed.is_object()) document = std::move(parsed);
            } catch (const nlohmann::json::exception&) {
            }
        },
        [&](std::string_view line) {
            if (auto message = parse_error_line(line)) error = std::move(message);
        });
    if (!outcome.started) {
        failed.error = "yt-dlp could not be started: " + outcome.start_error;
        return failed;
    }
    // Checked before the document, so a run that hit the limit fails even if a listing had
    // arrived.
    if (outcome.timed_out) {
        failed.error = "The playlist could not be read within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                       " seconds.";
        return failed;
    }
    // An error line alone does not fail the listing: once a document was read, the error is
    // dropped.
    if (!document) {
        failed.error = error.value_or("yt-dlp gave no listing for this link.");
        return failed;
    }
    return playlist_from_json(*document);
}

}  // namespace orvane::download

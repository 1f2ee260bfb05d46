#pragma once
// The optional choices of a download beyond format, quality and cover:
// subtitles, SponsorBlock, a part of the video, chapters, the MP3 bitrate,
// the file name and a playlist's folder. One value carries them from the
// form through the queue, queue.json and the history, so that "Download
// again" repeats them exactly. Every choice at its default means a download
// exactly as it was before the choices existed.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {
class FormFields;
class JsonObjectWriter;
}

namespace orvane::download {

// The SponsorBlock categories offered, in yt-dlp's names (all known to
// yt-dlp 2023.03.04 as well as to current releases).
inline constexpr std::string_view SPONSORBLOCK_CATEGORIES[] = {
    "sponsor", "selfpromo", "interaction", "intro", "outro", "preview", "filler", "music_offtopic"};

// The fields a file name may be made of.
inline constexpr std::string_view NAME_FIELDS[] = {"title",          "uploader",       "artist", "upload_date", "id",
                                                   "playlist_title", "playlist_index", "resolution"};

struct DownloadChoices {
    // Language codes as the video lists them; empty for no subtitles.
    std::vector<std::string> subtitles;
    // "embed" (MP4 only), "sidecar" (.srt beside the file) or "lrc" (.lrc
    // beside the file, MP3 and original audio only).
    std::string subtitle_mode = "sidecar";
    std::string sponsorblock = "off";  // "off", "mark" or "remove"
    std::vector<std::string> sponsorblock_categories;
    // As typed ("90", "1:30", "01:02:03"); empty for the start or the end.
    std::string section_start;
    std::string section_end;
    bool exact_cuts = false;
    bool split_chapters = false;
    int mp3_bitrate = 192;
    // A preset name or a template of {fields}; "title" is the name of old.
    std::string name_template = "title";
    bool playlist_folder = false;
    // The playlist the item was queued from, as the page tells it: names the
    // playlist's folder and fills {playlist_title} / {playlist_index} where
    // the item's own information has none.
    std::string playlist_title;
    std::string playlist_index;

    bool operator==(const DownloadChoices&) const = default;

    [[nodiscard]] bool has_section() const { return !section_start.empty() || !section_end.empty(); }
};

// The choices of a form; an absent field keeps its default. `format` is the
// download's format ("mp3", "mp4" or "audio"), which some choices depend
// on. Sets `error` to plain words for a value outside the allowed ones.
DownloadChoices read_choices(const text::FormFields& form, std::string_view format, std::string& error);

// The choices as JSON members (the same names and values as the form) for
// the queue's items, queue.json and the history; and back, where a missing
// or unreadable member keeps its default.
void write_choices(text::JsonObjectWriter& json, const DownloadChoices& choices);
nlohmann::json choices_object(const DownloadChoices& choices);
DownloadChoices choices_from_json(const nlohmann::json& object, std::string_view format);

// A time as typed: seconds ("90", "90.5"), "M:SS" or "H:MM:SS", each part
// after the first below 60. nullopt when it is none of these.
std::optional<double> parse_time(std::string_view text);

// Checks a name template: a preset name, or text with {fields} of
// NAME_FIELDS only and without '/', '\', "..", "%(". Empty when it is fine.
std::string name_template_error(std::string_view name_template);

// The file's stem by the template, from the item's fields (yt-dlp's
// information names: title, uploader, artist, creator, upload_date,
// id, playlist_title, playlist_index, resolution, width, height).
// A field without a value leaves an empty place; separators around it go
// with it. Not yet cleaned for a file system.
std::string fill_name_template(std::string_view name_template, const nlohmann::json& fields,
                               const DownloadChoices& choices);

// The plain-words reason the section cannot be cut from an item of
// `duration` seconds (end past it, start past it), or empty.
std::string section_duration_error(const DownloadChoices& choices, std::optional<double> duration);

}  // namespace orvane::download

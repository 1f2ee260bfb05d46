/*
 * Turns the optional choices of a download from form fields or stored JSON into one checked
 * DownloadChoices, writes them back as JSON, and builds the file name from them. Form and JSON
 * share one reader, which asks a getter for each name, so both pass the same checks. The first
 * value refused sets the error text and gives default choices back. Name templates are checked
 * when read and again when filled, so filling copes with a template that never went through the
 * reader. Times stay as typed and are parsed anew wherever seconds are needed.
 */
#include "download/jobs/download_choices.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"

namespace orvane::download {

namespace {

using Getter = std::function<std::optional<std::string>(std::string_view)>;

// A short name a form may send in place of a template. The name is what gets stored; it is
// expanded only when a file name is filled.
struct Preset {
    std::string_view name;
    std::string_view name_template;
};
// An empty template here would read as "no such preset", since preset_template answers an unknown
// name with empty text.
constexpr Preset PRESETS[] = {
    {"title", "{title}"},
    {"artist-title", "{artist} - {title}"},
    {"uploader-title", "{uploader} - {title}"},
    {"date-title", "{upload_date} - {title}"},
    {"playlist-index-title", "{playlist_index} - {title}"},
};

// More would be no list of languages a person ticked.
constexpr std::size_t MOST_SUBTITLES = 20;
// Counted in bytes, so a template in a non-Latin script reaches it with fewer characters. A longer
// template is refused.
constexpr std::size_t MOST_TEMPLATE_BYTES = 200;
// Also in bytes, but a longer title is cut to fit, not refused.
constexpr std::size_t MOST_PLAYLIST_TITLE_BYTES = 400;

// Splits at commas, trims each part and drops the empty ones: "en, ,de," gives "en" and "de".
// Order and duplicates are kept.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view part = text::trim(text.substr(0, comma));
        if (!part.empty()) out.emplace_back(part);
        // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// The reverse of split_list. Nothing is escaped, which works because items that came from
// split_list hold no comma.
std::string join_list(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// yt-dlp reads each language as a pattern, "-" in front as "not this one"
// and "all" as every language: only plain codes are let through.
bool plain_language_code(std::string_view code) {
    // The first character must be a letter or digit, which rules out a leading "-". "zh-Hans"
    // passes, while "-en", "all" and "en.*" do not.
    if (code.empty() || code.size() > 32 || !ascii_alnum(code.front()) || code == "all") return false;
    return std::all_of(code.begin(), code.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

// An absent field leaves `value` as it was, but a present and blank one sets it to false. Other
// text sets `error` and returns false, and the caller must then stop.
bool yes_no(const Getter& get, std::string_view name, bool& value, std::string& error) {
    const auto text = get(name);
    if (!text) return true;
    const std::string_view v = text::trim(*text);
    if (v == "yes") {
        value = true;
    } else if (v == "no" || v.empty()) {
        value = false;
    } else {
        error = "The choice " + std::string(name) + " must be yes or no.";
        return false;
    }
    return true;
}

// Empty means the name is no preset, and callers then take the text itself as the template. The
// match is exact, including case.
std::string_view preset_template(std::string_view name) {
    for (const Preset& preset : PRESETS) {
        if (preset.name == name) return preset.name_template;
    }
    return {};
}

std::string format_time(double seconds) { return text::json_double(seconds); }

// A field as text, or empty when it is missing, null or of another kind such as a list or a
// boolean. Callers treat empty as "no value".
std::string field_text(const nlohmann::json& fields, const char* key) {
    const auto it = fields.find(key);
    if (it == fields.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // A whole number stored as a float loses its fraction, so 3.0 becomes "3" in the file
        // name.
        if (v == static_cast<double>(static_cast<long long>(v))) return std::to_string(static_cast<long long>(v));
        return text::json_double(v);
    }
    return {};
}

// A field's value for a file name.
std::string name_field(std::string_view field, const nlohmann::json& fields, const DownloadChoices& choices) {
    if (field == "artist") {
        // The first of the two with a value wins. The uploader is used only when both are empty.
        for (const char* key : {"artist", "creator"}) {
            if (std::string v = field_text(fields, key); !v.empty()) return v;
        }
        // As the tags have it: YouTube's music channels without " - Topic".
        std::string uploader = field_text(fields, "uploader");
        constexpr std::string_view topic = " - Topic";
        // The size must be greater than the suffix, so a name that is nothing but " - Topic" is
        // not cut to empty. "Some Band - Topic" becomes "Some Band".
        if (uploader.size() > topic.size() && uploader.ends_with(topic)) uploader.resize(uploader.size() - topic.size());
        return uploader;
    }
    if (field == "upload_date") {
        const std::string date = field_text(fields, "upload_date");
        // Only eight digits are regrouped: "20240131" becomes "2024-01-31". Anything else is
        // passed on unchanged.
        if (date.size() == 8 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
        }
        return date;
    }
    if (field == "resolution") {
        // A height of 1080 gives "1080p". With no height, or 0, the resolution text is used, and
        // "audio only" counts as no value so that it stays out of the name.
        if (const std::string height = field_text(fields, "height"); !height.empty() && height != "0") {
            return height + "p";
        }
        const std::string resolution = field_text(fields, "resolution");
        return resolution == "audio only" ? std::string() : resolution;
    }
    if (field == "playlist_title" || field == "playlist_index") {
        std::string v = field_text(fields, std::string(field).c_str());
        // The item's own information comes first; what was sent with the choices only fills the
        // gap.
        if (v.empty()) v = field == "playlist_title" ? choices.playlist_title : choices.playlist_index;
        return v;
    }
    return field_text(fields, std::string(field).c_str());
}

// Parts stand in template order. Two literals never follow each other and no literal is empty, but
// two fields can be neighbours: "{artist} - {title}" gives field, literal, field.
struct Part {
    bool field;
    std::string text;  // the literal, or the field's name
};

// The template in literal and field parts; false when a brace is unmatched.
bool template_parts(std::string_view text, std::vector<Part>& parts) {
    std::string literal;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // An opening brace jumps past its closing one below, so a "}" met here has no partner.
        if (text[at] == '}') return false;
        if (text[at] != '{') {
            literal += text[at];
            continue;
        }
        const auto close = text.find('}', at);
        if (close == std::string_view::npos) return false;
        if (!literal.empty()) parts.push_back({false, std::move(literal)});
        // A moved-from string has unspecified content, so it is cleared before the next literal is
        // collected.
        literal.clear();
        // The name is not checked here. "{}" gives an empty name and "{a{b}" gives "a{b";
        // name_template_error refuses both because they are not in NAME_FIELDS.
        parts.push_back({true, std::string(text.substr(at + 1, close - at - 1))});
        at = close;
    }
    if (!literal.empty()) parts.push_back({false, std::move(literal)});
    return true;
}

// Reads the choices in an order that matters: the languages come before the subtitle mode, whose
// default depends on them. `error` is cleared first, so empty afterwards means success. On failure
// the result holds defaults, not the values read so far.
DownloadChoices read_choices_from(const Getter& get, std::string_view format, std::string& error) {
    DownloadChoices choices;
    error.clear();
    // Any format other than these two counts as video, an unknown one included.
    const bool video = format != "mp3" && format != "audio";

    if (const auto subtitles = get("subtitles")) {
        choices.subtitles = split_list(*subtitles);
        for (const auto& code : choices.subtitles) {
            if (!plain_language_code(code)) {
                error = "\"" + code + "\" is not a subtitle language of this video. Choose languages from the list.";
                return {};
            }
        }
        // Duplicates count towards the limit, since split_list keeps them.
        if (choices.subtitles.size() > MOST_SUBTITLES) {
            error = "Choose at most " + std::to_string(MOST_SUBTITLES) + " subtitle languages.";
            return {};
        }
    }
    if (const auto mode = get("subtitle_mode"); mode && !text::trim(*mode).empty()) {
        const std::string_view m = text::trim(*mode);
        if (m != "embed" && m != "sidecar" && m != "lrc") {
            error = "Subtitles are either embedded in the MP4 (embed), saved beside it as .srt (sidecar) or, for "
                    "audio, as .lrc (lrc).";
            return {};
        }
        // A mode that was sent is kept even when no language was chosen. With no mode sent, a
        // video with languages gets "embed"; everything else stays at the default "sidecar".
        choices.subtitle_mode = std::string(m);
    } else if (video && !choices.subtitles.empty()) {
        choices.subtitle_mode = "embed";
    }
    // Mode and format are compared only when there are languages, so an MP3 form that sends
    // "embed" without any language is accepted.
    if (!choices.subtitles.empty()) {
        if (choices.subtitle_mode == "embed" && !video) {
            error = "Subtitles can be embedded only in an MP4. For audio, save them beside the file as .srt or .lrc.";
            return {};
        }
        if (choices.subtitle_mode == "lrc" && video) {
            error = "Lyrics files (.lrc) go with audio only. For an MP4, embed the subtitles or save them as .srt.";
            return {};
        }
    }

    if (const auto sponsorblock = get("sponsorblock"); sponsorblock && !text::trim(*sponsorblock).empty()) {
        const std::string_view s = text::trim(*sponsorblock);
        if (s != "off" && s != "mark" && s != "remove") {
            error = "SponsorBlock is off, marks the segments as chapters (mark) or removes them (remove).";
            return {};
        }
        choices.sponsorblock = std::string(s);
    }
    if (const auto categories = get("sponsorblock_categories")) {
        // Checked whatever the SponsorBlock mode is, so an unknown category is refused even with
        // the mode "off".
        choices.sponsorblock_categories = split_list(*categories);
        for (const auto& category : choices.sponsorblock_categories) {
            if (std::find(std::begin(SPONSORBLOCK_CATEGORIES), std::end(SPONSORBLOCK_CATEGORIES), category) ==
                std::end(SPONSORBLOCK_CATEGORIES)) {
                error = "\"" + category +
                        "\" is not a SponsorBlock category. The categories are sponsor, selfpromo, interaction, "
                        "intro, outro, preview, filler and music_offtopic.";
                return {};
            }
        }
    }

    // Keeps the trimmed text for storing and gives the seconds only for the comparison below. An
    // absent or blank time is no error and leaves `seconds` empty.
    const auto time_field = [&](const char* name, std::string& kept, std::optional<double>& seconds) {
        const auto text = get(name);
        if (!text) return true;
        kept = std::string(text::trim(*text));
        if (kept.empty()) return true;
        seconds = parse_time(kept);
        if (!seconds) {
            error = "\"" + kept + "\" is not a time. Write it as 90, 1:30 or 01:02:03.";
            return false;
        }
        return true;
    };
    std::optional<double> start, end;
    if (!time_field("section_start", choices.section_start, start)) return {};
    if (!time_field("section_end", choices.section_end, end)) return {};
    // A missing start counts as 0, so an end of "0" is refused. The comparison is in seconds:
    // "1:30" to "90" is refused as well, because both are 90.
    if (end && *end <= start.value_or(0)) {
        error = "The end of the part must come after its start.";
        return {};
    }

    if (!yes_no(get, "exact_cuts", choices.exact_cuts, error)) return {};
    if (!yes_no(get, "split_chapters", choices.split_chapters, error)) return {};
    if (!yes_no(get, "playlist_folder", choices.playlist_folder, error)) return {};

    if (const auto bitrate = get("mp3_bitrate"); bitrate && !text::trim(*bitrate).empty()) {
        const std::string_view b = text::trim(*bitrate);
        // Compared as text before the conversion, so from_chars only meets these four numbers and
        // its result needs no check.
        if (b == "128" || b == "192" || b == "256" || b == "320") {
            std::from_chars(b.data(), b.data() + b.size(), choices.mp3_bitrate);
        } else {
            error = "The MP3 bitrate is 128, 192, 256 or 320 kbit/s.";
            return {};
        }
    }

    if (const auto name = get("name_template"); name && !text::trim(*name).empty()) {
        choices.name_template = std::string(text::trim(*name));
        // Runs on the trimmed text. The result goes straight into `error`, where empty means the
        // template is accepted.
        error = name_template_error(choices.name_template);
        if (!error.empty()) return {};
    }
    if (const auto title = get("playlist_title")) {
        choices.playlist_title = std::string(text::trim(*title));
        if (choices.playlist_title.size() > MOST_PLAYLIST_TITLE_BYTES) {
            choices.playlist_title.resize(MOST_PLAYLIST_TITLE_BYTES);
            // Not in the middle of a character.
            while (!choices.playlist_title.empty() &&
                   (static_cast<unsigned char>(choices.playlist_title.back()) & 0xC0) == 0x80) {
                choices.playlist_title.pop_back();
            }
            // Removes the lead byte whose continuation bytes were just dropped, so the title ends
            // on a whole character. An ASCII character at the end is below 0xC0 and stays.
            if (!choices.playlist_title.empty() && static_cast<unsigned char>(choices.playlist_title.back()) >= 0xC0) {
                choices.playlist_title.pop_back();
            }
        }
    }
    if (const auto index = get("playlist_index")) {
        const std::string_view i = text::trim(*index);
        // Blank text passes, since all_of is true for an empty range, and means no number. The
        // digits are kept as text, so leading zeros survive.
        if (i.size() > 6 || !std::all_of(i.begin(), i.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            error = "The playlist number must be a whole number.";
            return {};
        }
        choices.playlist_index = std::string(i);
    }
    return choices;
}

}  // namespace

// The lambda holds a reference to `form`, which is enough because the getter is used only during
// this call.
DownloadChoices read_choices(const text::FormFields& form, std::string_view format, std::string& error) {
    return read_choices_from([&form](std::string_view name) { return form.get(name); }, format, error);
}

// Each value is written as a string, numbers and yes/no included, because choices_from_json
// ignores members of another type. A new choice needs its member here and its reading in
// read_choices_from under the same name, or it is lost on the way through JSON.
void write_choices(text::JsonObjectWriter& json, const DownloadChoices& choices) {
    json.string("subtitles", join_list(choices.subtitles))
        .string("subtitle_mode", choices.subtitle_mode)
        .string("sponsorblock", choices.sponsorblock)
        .string("sponsorblock_categories", join_list(choices.sponsorblock_categories))
        .string("section_start", choices.section_start)
        .string("section_end", choices.section_end)
        .string("exact_cuts", choices.exact_cuts ? "yes" : "no")
        .string("split_chapters", choices.split_chapters ? "yes" : "no")
        .string("mp3_bitrate", std::to_string(choices.mp3_bitrate))
        .string("name_template", choices.name_template)
        .string("playlist_folder", choices.playlist_folder ? "yes" : "no")
        .string("playlist_title", choices.playlist_title)
        .string("playlist_index", choices.playlist_index);
}

// Goes through the text writer and parses the result, so this object and the written JSON cannot
// differ in names or values.
nlohmann::json choices_object(const DownloadChoices& choices) {
    text::JsonObjectWriter json;
    write_choices(json, choices);
    return nlohmann::json::parse(json.str());
}

// An object is required; anything else gives the defaults. The error text is not passed on.
DownloadChoices choices_from_json(const nlohmann::json& object, std::string_view format) {
    if (!object.is_object()) return {};
    std::string error;
    // Through the same checks as a form: a file edited by hand gets no further.
    DownloadChoices choices = read_choices_from(
        [&object](std::string_view name) -> std::optional<std::string> {
            const auto it = object.find(name);
            // A member that is no string counts as absent, so only that one choice falls back to
            // its default.
            if (it == object.end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        },
        format, error);
    // One refused value resets all the choices, not just its own.
    return error.empty() ? choices : DownloadChoices{};
}

// Splits at colons, then adds up from the left, multiplying by 60 at each step: "1:02:03" is ((1 ×
// 60) + 2) × 60 + 3 = 3723. Empty text gives one empty part and so nullopt.
std::optional<double> parse_time(std::string_view text) {
    text = text::trim(text);
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (parts.size() > 3) return std::nullopt;
    double total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        const auto dot = part.find('.');
        // A fraction is allowed in the seconds only: "1:30.5" is 90.5, but "1.5:30" is refused.
        if (dot != std::string_view::npos && !last) return std::nullopt;
        const std::string_view whole = part.substr(0, dot);
        const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
        const auto digits = [](std::string_view d) {
            return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        // Nine digits at most fit a long long with room to spare, so from_chars cannot overflow.
        // An empty part, as in ":30" or "1::2", is refused here.
        if (whole.empty() || whole.size() > 9 || !digits(whole)) return std::nullopt;
        if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3 || !digits(fraction))) {
            return std::nullopt;
        }
        long long value = 0;
        std::from_chars(whole.data(), whole.data() + whole.size(), value);
        // The first part has no such limit, so "90:00" is 5400 seconds.
        if (i > 0 && value >= 60) return std::nullopt;
        double part_value = static_cast<double>(value);
        if (!fraction.empty()) {
            long long f = 0;
            std::from_chars(fraction.data(), fraction.data() + fraction.size(), f);
            double scale = 1;
            // Scaled by the number of digits typed, so leading zeros count: "90.05" adds 5 / 100,
            // "90.5" adds 5 / 10.
            for (std::size_t d = 0; d < fraction.size(); ++d) scale *= 10;
            part_value += static_cast<double>(f) / scale;
        }
        total = total * 60 + part_value;
    }
    return total;
}

std::string name_template_error(std::string_view name_template) {
    // Presets must be let through first: a name such as "artist-title" has no braces and would
    // fail the field check below.
    if (!preset_template(name_template).empty()) return {};
    if (name_template.size() > MOST_TEMPLATE_BYTES) return "The file name template is too long.";
    // "%(" opens a field in yt-dlp's own output templates.
    if (name_template.find("%(") != std::string_view::npos) {
        return "A file name is made of {fields} such as {title}; \"%(\" is not allowed.";
    }
    if (name_template.find('/') != std::string_view::npos || name_template.find('\\') != std::string_view::npos) {
        return "A file name cannot hold / or \\: every file goes into the folder you chose.";
    }
    if (name_template.find("..") != std::string_view::npos) return "A file name cannot hold \"..\".";
    std::vector<Part> parts;
    if (!template_parts(name_template, parts)) {
        return "A { in the file name has no matching } (or the other way round).";
    }
    bool any_field = false;
    for (const Part& part : parts) {
        if (!part.field) continue;
        any_field = true;
        if (std::find(std::begin(NAME_FIELDS), std::end(NAME_FIELDS), part.text) == std::end(NAME_FIELDS)) {
            return "{" + part.text +
                   "} is not a field of a file name. The fields are {title}, {uploader}, {artist}, "
                   "{upload_date}, {id}, {playlist_title}, {playlist_index} and {resolution}.";
        }
    }
    // Without a field the name would be the same for every item.
    if (!any_field) return "A file name needs at least one field, such as {title}.";
    return {};
}

// Fills each part, then removes the separators and brackets left around empty fields, then joins.
// Literals are edited in place from left to right, so a later empty field sees what an earlier one
// has already removed.
std::string fill_name_template(std::string_view name_template, const nlohmann::json& fields,
                               const DownloadChoices& choices) {
    std::string_view text = preset_template(name_template);
    if (text.empty()) text = name_template;
    std::vector<Part> parts;
    // The check gets the name as given, since it knows presets, while the split gets the expanded
    // text. A template that fails gives the plain title, which can itself be empty.
    if (!name_template_error(name_template).empty() || !template_parts(text, parts)) {
        return name_field("title", fields, choices);
    }
    std::vector<std::optional<std::string>> filled(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        filled[i] = parts[i].field ? name_field(parts[i].text, fields, choices) : parts[i].text;
    }
    // An empty field takes the separators between it and its neighbour with
    // it, and brackets around it: "{title} ({uploader})" is "Title" alone.
    const auto is_separator = [](char c) { return c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' || c == ';'; };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].field || !filled[i]->empty()) continue;
        // Set only when the neighbour is a literal. The pointers stay valid because `filled` does
        // not change size after this.
        std::string* before = i >= 1 && !parts[i - 1].field ? &*filled[i - 1] : nullptr;
        std::string* after = i + 1 < parts.size() && !parts[i + 1].field ? &*filled[i + 1] : nullptr;
        const bool field_after = i + 2 < parts.size() && parts[i + 2].field;
        if (before && after && !before->empty() && !after->empty()) {
            const char open = before->back();
            const char close = open == '(' ? ')' : open == '[' ? ']' : '\0';
            // Only a bracket pair directly around the field goes: for "{title} ({uploader})" the
            // literals " (" and ")" both end up empty.
            if (close != '\0' && after->front() == close) {
                before->pop_back();
                after->erase(0, 1);
                while (!before->empty() && is_separator(before->back())) before->pop_back();
                continue;
            }
        }
        // With a field following, the separators after the empty one go: "{artist} - {title}"
        // without an artist is "Title". Otherwise those before it go: "{title} - {artist} live"
        // without an artist is "Title live".
        if (after && field_after) {
            while (!after->empty() && is_separator(after->front())) after->erase(0, 1);
        } else if (before) {
            while (!before->empty() && is_separator(before->back())) before->pop_back();
        }
    }
    std::string out;
    for (const auto& piece : filled) {
        if (piece) out += *piece;
    }
    // Reached when the fields are empty and no other text remains.
    if (text::trim(out).empty()) return name_field("title", fields, choices);
    return std::string(text::trim(out));
}

// Needs the item's duration; when that is unknown or not positive, or no section is set, nothing
// is reported. A time that does not parse is passed over too.
std::string section_duration_error(const DownloadChoices& choices, std::optional<double> duration) {
    if (!duration || *duration <= 0 || !choices.has_section()) return {};
    const auto start = parse_time(choices.section_start);
    const auto end = parse_time(choices.section_end);
    // A start equal to the duration is refused, since no video would be left to cut.
    if (start && *start >= *duration) {
        return "The part starts at " + choices.section_start + ", after the end of the video (" +
               format_time(*duration) + " s).";
    }
    // Half a second of leeway: for 120 seconds an end of 120.5 passes and 121 is refused.
    if (end && *end > *duration + 0.5) {
        return "The part ends at " + choices.section_end + ", after the end of the video (" +
               format_time(*duration) + " s).";
    }
    return {};
}

}  // namespace orvane::download

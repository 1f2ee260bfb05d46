/*
 * Keeps the download queue in memory and carries it across restarts through queue.json. load()
 * rebuilds the list from the file, add() and move() change it in memory, and persist() writes the
 * unfinished items back, so a change made by add() or move() reaches the disk only with a later
 * persist(). placing() records a result's destination and size, which load() uses to recognise a
 * finished move. The same items are also written as JSON for readers, with or without the progress
 * fields. Most decisions rest on the item's state, through finished().
 */
#include "download/jobs/queue_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_set>

#include "download/jobs/history.h"
#include "download/ytdlp/error_messages.h"
#include "platform/paths.h"
#include "text/json_writer.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// Two 32-bit draws give eight hex digits each, so an id has 16 characters. Digits come out lowest
// first: a draw of 0x1234abcd adds "dcba4321". Nothing here checks for an id already in use.
std::string new_id() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string id;
    for (int i = 0; i < 2; ++i) {
        const auto bits = random();
        for (int shift = 0; shift < 32; shift += 4) id += hex[(bits >> shift) & 15u];
    }
    return id;
}

// A percent marked whole is written as an integer, so a finished item shows 100 and not a decimal
// form.
std::string percent_json(const Percent& percent) {
    return percent.whole ? text::json_integer(static_cast<std::int64_t>(percent.value))
                         : text::json_double(percent.value);
}

// The item's JSON without the fields that change with every progress report.
std::string item_json_parts(const QueueItem& item, std::size_t position, bool with_progress) {
    text::JsonObjectWriter json;
    json.string("id", item.id)
        .integer("position", static_cast<std::int64_t>(position))
        .string("url", item.form.url)
        .string("title", item.title);
    // An empty thumbnail goes out as null, so a reader can tell "none" from a value without
    // testing for an empty string; chapters, stream and file follow the same rule.
    if (item.thumbnail.empty()) {
        json.null("thumbnail");
    } else {
        json.string("thumbnail", item.thumbnail);
    }
    json.string("format", item.form.format)
        .string("quality", item.form.quality)
        .boolean("embed_art", item.form.embed_art == "yes")
        .string("save_path", item.form.save_path);
    write_choices(json, item.form.choices);
    // subtitle_tracks already holds JSON text, so it goes in raw; written as a string it would
    // arrive quoted. Whatever fills that field must leave valid JSON there, or the whole item
    // becomes unreadable.
    json.raw("subtitle_tracks", item.subtitle_tracks)
        .boolean("subtitles_failed", item.subtitles_failed)
        .boolean("subtitles_retrying", item.subtitles_retrying)
        .string("subtitles_error", item.subtitles_error)
        .string("audio_detail", item.audio_detail);
    if (item.chapters.empty()) {
        json.null("chapters");
    } else {
        json.string("chapters", platform::path_to_utf8(item.chapters));
    }
    json
        .string("state", item_state_name(item.state))
        // A step of its own: yt-dlp has begun to fetch (until then it reads the page).
        .boolean("reported", item.progress.reported);
    // QueueEvents compares the text without this block to tell a mere progress change from a real
    // one. A field added here is held to the progress gap; one added outside it goes out at once.
    // That is why `reported` stands above: the first report is not delayed.
    if (with_progress) {
        // FFmpeg's figure while it converts is a factor of real time ("30.7x"), no speed.
        json.raw("percent", percent_json(item.progress.percent))
            .string("speed", item.progress.status == "converting" ? std::string() : item.progress.speed)
            .string("eta", item.progress.eta);
        if (item.progress.stream.empty()) {
            json.null("stream");
        } else {
            json.string("stream", item.progress.stream);
        }
        // Whole bytes of the current file, where yt-dlp knows them; an
        // estimated total can come with a fraction.
        const auto bytes = [&json](std::string_view key, const std::optional<double>& value) {
            if (value) {
                // Rounds to the nearest byte, so an estimated 1234.6 is written as 1235.
                json.integer(key, std::llround(*value));
            } else {
                json.null(key);
            }
        };
        bytes("downloaded_bytes", item.progress.downloaded_bytes);
        bytes("total_bytes", item.progress.total_bytes);
    }
    if (item.file.empty()) {
        json.null("file");
    } else {
        json.string("file", platform::path_to_utf8(item.file));
    }
    if (item.size) {
        json.integer("size", static_cast<std::int64_t>(*item.size));
    } else {
        json.null("size");
    }
    const ShownFailure failure = shown_failure_of(item);
    // No error text means no failure to show, and all three keys are still written, as null.
    if (failure.error.empty()) {
        json.null("error").null("details").null("action");
    } else {
        write_failure(json, failure);
    }
    return json.str();
}

// What queue.json keeps of an item: what a restart needs to queue it again.
// Written straight as text: a tree of the whole list first would cost more
// than the write itself for a list of thousands.
std::string saved_item(const QueueItem& item) {
    text::JsonObjectWriter json;
    json.string("id", item.id)
        .string("url", item.form.url)
        .string("title", item.title)
        .string("thumbnail", item.thumbnail)
        .string("format", item.form.format)
        .string("quality", item.form.quality)
        .string("embed_art", item.form.embed_art)
        .string("save_path", item.form.save_path)
        .string("state", item_state_name(item.state));
    write_choices(json, item.form.choices);
    // A large playlist's items keep their pauses after a restart.
    if (item.form.playlist_items > 0) {
        // Written only above zero; load() leaves the form's own default when the key is missing.
        json.integer("playlist_items", static_cast<std::int64_t>(item.form.playlist_items));
    }
    // Both keys are written together, because placed_result() accepts neither without the other.
    if (!item.placing.empty()) {
        json.string("placing", platform::path_to_utf8(item.placing))
            .integer("placing_size", static_cast<std::int64_t>(item.placing_size));
    }
    return json.str();
}

// A missing key and a value of another type both give an empty string, so a hand-edited file with
// a number in place of a text does not throw. Callers treat empty as "not given".
std::string text_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What tells one download from another: the same link with the same choices
// into the same folder is the same download.
std::string download_key(const SubmitForm& form) {
    std::string key = form.url;
    for (const std::string* part : {&form.format, &form.quality, &form.embed_art, &form.save_path}) {
        // The zero byte keeps neighbouring fields apart: without it "ab" followed by "c" and "a"
        // followed by "bc" would make the same key.
        key += '\0';
        key += *part;
    }
    return key;
}

// The result named in a saved item's "placing", when it is there with the
// size it had before its move: the move happened and only the record is missing.
std::optional<fs::path> placed_result(const nlohmann::json& item) {
    const std::string target = text_field(item, "placing");
    const auto size = item.find("placing_size");
    // A negative or fractional size is refused here, before get() converts it.
    if (target.empty() || size == item.end() || !size->is_number_unsigned()) return std::nullopt;
    const fs::path file = platform::path_from_utf8(target);
    std::error_code ec;
    // symlink_status does not follow links, so a link at the target does not count as the result.
    // The size is read only once the file is known to be regular. On an error file_size returns
    // the largest possible value, which matches no real file's size. A file of another size is
    // taken as not being the moved result, and the item is queued again.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || fs::file_size(file, ec) != size->get<std::uintmax_t>()) {
        return std::nullopt;
    }
    return file;
}


}  // namespace

// These names also go into queue.json, and load() compares them as text to find what was running.
// Renaming one here without changing load() would make such items lose their place at the front.
const char* item_state_name(ItemState state) {
    switch (state) {
    case ItemState::queued: return "queued";
    case ItemState::downloading: return "downloading";
    case ItemState::converting: return "converting";
    case ItemState::processing: return "processing";
    case ItemState::done: return "done";
    case ItemState::failed: return "failed";
    case ItemState::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // about a state left out.
    return "queued";
}

// The end states. persist() leaves such items out of queue.json, add() ignores them when it looks
// for the same download, and busy() does not count them, so a new state must be placed on the
// right side here.
bool finished(ItemState state) {
    return state == ItemState::done || state == ItemState::failed || state == ItemState::cancelled;
}

bool running(ItemState state) { return !finished(state) && state != ItemState::queued; }

// Only a failed item whose outcome is marked as described is looked up in the error table. For any
// other item, a cancelled one included, the error text is passed on as it is, with no details and
// no action; for an item without an error that text is empty.
ShownFailure shown_failure_of(const QueueItem& item) {
    if (item.state == ItemState::failed && item.outcome && item.outcome->described) return shown_failure(item.error);
    return {item.error, {}, FailureAction::none};
}

std::string item_json(const QueueItem& item, std::size_t position) { return item_json_parts(item, position, true); }

std::string item_json_without_progress(const QueueItem& item, std::size_t position) {
    return item_json_parts(item, position, false);
}

// Works in passes: read and check the entries, set a damaged file aside, bring interrupted items
// to the front, then restore them one by one. In that last pass an entry is dropped if the history
// has its end or the same download came earlier, and goes to `saved_before_kill` if its result is
// already in place.
bool QueueList::load(const fs::path& folder, const std::function<bool(const std::string& id)>& ended,
                     std::vector<QueueItem>& saved_before_kill) {
    folder_ = folder;
    const fs::path file = folder_ / QUEUE_FILE;
    std::error_code ec;
    std::vector<nlohmann::json> saved;
    bool unreadable = false;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        // The last argument turns exceptions off: broken text gives a discarded value, which is
        // not an object and so counts as unreadable below.
        const auto document = nlohmann::json::parse(content, nullptr, false);
        const auto list = document.is_object() ? document.find("items") : document.end();
        if (!document.is_object() || list == document.end() || !list->is_array()) {
            unreadable = true;
        } else {
            for (const auto& item : *list) {
                // One bad entry does not cost the others: those with a link and an id are kept,
                // and the file is still set aside for the sake of the rest.
                if (item.is_object() && !text_field(item, "url").empty() && !text_field(item, "id").empty()) {
                    saved.push_back(item);
                } else {
                    unreadable = true;
                }
            }
        }
    }
    if (unreadable) {
        fs::path aside = file;
        // += extends the file name itself, giving queue.json.bad; the / operator would add a
        // folder level.
        aside += ".bad";
        fs::rename(file, aside, ec);
        notice_ = saved.empty() ? "The saved queue could not be read. It was set aside as queue.json.bad."
                                : "Some of the saved queue could not be read. The file was set aside as "
                                  "queue.json.bad.";
    }
    // What was running when the program ended comes first, and starts over.
    std::stable_partition(saved.begin(), saved.end(), [](const nlohmann::json& item) {
        // The partition is stable, so both groups keep their saved order: A queued, B downloading,
        // C queued, D converting becomes B, D, A, C. The saved state serves only this sorting; a
        // restored item starts as queued.
        const std::string state = text_field(item, "state");
        return state == "downloading" || state == "converting" || state == "processing";
    });
    const auto or_default = [](std::string value, const char* fallback) {
        return value.empty() ? std::string(fallback) : value;
    };
    // Sets, not a look through the list per item: a saved queue of
    // thousands is read in one pass.
    std::unordered_set<std::string> downloads, ids;
    for (const auto& item : saved) {
        std::string id = text_field(item, "id");
        if (ended && ended(id)) continue;  // the history has its end
        // The defaults of a form that leaves the field out.
        SubmitForm form{text_field(item, "url"), or_default(text_field(item, "format"), "mp4"),
                        or_default(text_field(item, "embed_art"), "yes"),
                        or_default(text_field(item, "quality"), "720"), text_field(item, "save_path")};
        form.choices = choices_from_json(item, form.format);
        if (const auto items = item.find("playlist_items"); items != item.end() && items->is_number_unsigned()) {
            form.playlist_items = items->get<std::size_t>();
        }
        // Resolved before the key below is built, since the folder is part of that key.
        form.save_path = platform::path_to_utf8(destination_folder(form));
        // The same download twice: once is enough.
        if (!downloads.insert(download_key(form)).second) continue;
        QueueItem restored;
        // The id stays what it was, so that its kept information is found;
        // one that another item has already is replaced.
        restored.id = ids.contains(id) ? new_id() : std::move(id);
        ids.insert(restored.id);
        restored.form = std::move(form);
        restored.title = text_field(item, "title");
        if (restored.title.empty()) restored.title = restored.form.url;
        restored.thumbnail = text_field(item, "thumbnail");
        // The record from placing() matches a file on disk, so downloading again would repeat
        // finished work. The item is handed over as done, with the size and percent a finished
        // item shows.
        if (const auto placed = placed_result(item)) {
            restored.state = ItemState::done;
            restored.file = *placed;
            restored.size = fs::file_size(*placed, ec);
            restored.progress.percent = {100, true};
            saved_before_kill.push_back(std::move(restored));
            continue;
        }
        // queue.json does not keep what the lookup found beyond title and thumbnail, so the lookup
        // runs again.
        restored.lookup = QueueItem::Lookup::waiting;
        items_.push_back(std::move(restored));
    }
    // Also true when every entry was dropped above, as the file still names them. A missing file
    // or an empty list gives false.
    return !saved.empty() || unreadable;
}

// Finished items are passed over, so a download that is done, failed or cancelled can be queued
// again. A match returns the existing item's id and position and ignores `look_up`. A new item
// shows its link as the title for now.
QueueList::Added QueueList::add(const SubmitForm& form, bool look_up) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QueueItem& item = items_[i];
        if (finished(item.state)) continue;
        if (item.form.url == form.url && item.form.format == form.format && item.form.quality == form.quality &&
            item.form.embed_art == form.embed_art && item.form.save_path == form.save_path &&
            item.form.choices == form.choices) {
            return {item.id, i, true};
        }
    }
    QueueItem item;
    item.id = new_id();
    item.form = form;
    item.title = form.url;
    item.lookup = look_up ? QueueItem::Lookup::waiting : QueueItem::Lookup::none;
    items_.push_back(std::move(item));
    return {items_.back().id, items_.size() - 1, false};
}

// `placed` is set only when the result is Change::done. Only queued items move.
QueueList::Change QueueList::move(const std::string& id, std::size_t position, std::size_t& placed) {
    const auto it = find(id);
    if (it == items_.end()) return Change::unknown;
    if (it->state != ItemState::queued) return Change::not_queued;
    QueueItem item = std::move(*it);
    // Taken out first, so the range below is counted without it. With two finished or running
    // items and three queued ones, first is 2 and last is 4: a wish for 0 lands at 2, one for 9 at
    // 4, the end of the list.
    items_.erase(it);
    // Queued items stand after every finished and running one.
    std::size_t first = 0;
    while (first < items_.size() && items_[first].state != ItemState::queued) ++first;
    std::size_t last = first;
    while (last < items_.size() && items_[last].state == ItemState::queued) ++last;
    placed = std::clamp(position, first, last);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(placed), std::move(item));
    return Change::done;
}

// The iterator points into a vector, so it must not be kept across a call that adds, moves or
// removes items.
QueueList::Items::iterator QueueList::find(const std::string& id) {
    return std::find_if(items_.begin(), items_.end(), [&](const QueueItem& item) { return item.id == id; });
}

// List order is the order of work: the item nearest the front is taken first, which is what move()
// changes.
QueueList::Items::iterator QueueList::next_queued() {
    return std::find_if(items_.begin(), items_.end(),
                        [](const QueueItem& item) { return item.state == ItemState::queued; });
}

bool QueueList::busy() const {
    return std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) { return !finished(item.state); });
}

// Must come before the file is moved and while the item is unfinished, because persist() skips
// finished items and the record would not reach the disk. An unknown id also gives nullopt, so
// that result alone does not prove a record was made.
std::optional<std::string> QueueList::placing(const std::string& id, const fs::path& target, std::uintmax_t size) {
    const auto it = find(id);
    if (it == items_.end()) return std::nullopt;
    it->placing = target;
    it->placing_size = size;
    return persist();
}

// An empty queue is still written, as {"items": []}, so items that have ended do not come back
// from an older file.
std::optional<std::string> QueueList::persist() {
    std::string document = "{\"items\": [";
    bool first = true;
    for (const auto& item : items_) {
        if (finished(item.state)) continue;
        if (!first) document += ", ";
        first = false;
        document += saved_item(item);
    }
    // Assigned on every call, so a successful write clears an earlier failure.
    write_failure_ = save_whole(folder_ / QUEUE_FILE, document + "]}", "the queue");
    return write_failure_;
}

// Unlike notice(), which gives the write failure in place of the load notice, this joins both and
// then `other_notices`, in that order, with a space between them. The index passed to item_json is
// the position a reader sees, counted over the whole list, finished items included.
std::string QueueList::json(const std::vector<std::string>& other_notices) const {
    std::string out = "{\"items\": [";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += item_json(items_[i], i);
    }
    out += "], \"notice\": ";
    std::string notice;
    for (const auto* part : {&notice_, &write_failure_}) {
        if (*part) notice += (notice.empty() ? "" : " ") + **part;
    }
    for (const auto& part : other_notices) notice += (notice.empty() ? "" : " ") + part;
    out += notice.empty() ? "null" : text::json_string(notice);
    return out + "}";
}

}  // namespace orvane::download

#include "download/jobs/queue_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "download/jobs/history.h"
#include "download/ytdlp/error_messages.h"
#include "platform/paths.h"
#include "text/json_writer.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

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
    if (item.thumbnail.empty()) {
        json.null("thumbnail");
    } else {
        json.string("thumbnail", item.thumbnail);
    }
    json.string("format", item.form.format)
        .string("quality", item.form.quality)
        .boolean("embed_art", item.form.embed_art == "yes")
        .string("save_path", item.form.save_path)
        .string("state", item_state_name(item.state))
        // A step of its own: yt-dlp has begun to fetch (until then it reads the page).
        .boolean("reported", item.progress.reported);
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
    if (failure.error.empty()) {
        json.null("error").null("details").null("action");
    } else {
        write_failure(json, failure);
    }
    return json.str();
}

// What queue.json keeps of an item: what a restart needs to queue it again.
nlohmann::json saved_item(const QueueItem& item) {
    return {{"id", item.id},           {"url", item.form.url},
            {"title", item.title},     {"thumbnail", item.thumbnail},
            {"format", item.form.format}, {"quality", item.form.quality},
            {"embed_art", item.form.embed_art}, {"save_path", item.form.save_path},
            {"state", item_state_name(item.state)}};
}

std::string text_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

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
    return "queued";
}

bool finished(ItemState state) {
    return state == ItemState::done || state == ItemState::failed || state == ItemState::cancelled;
}

bool running(ItemState state) { return !finished(state) && state != ItemState::queued; }

ShownFailure shown_failure_of(const QueueItem& item) {
    if (item.state == ItemState::failed && item.outcome && item.outcome->described) return shown_failure(item.error);
    return {item.error, {}, FailureAction::none};
}

std::string item_json(const QueueItem& item, std::size_t position) { return item_json_parts(item, position, true); }

std::string item_json_without_progress(const QueueItem& item, std::size_t position) {
    return item_json_parts(item, position, false);
}

bool QueueList::load(const fs::path& folder) {
    folder_ = folder;
    const fs::path file = folder_ / QUEUE_FILE;
    std::error_code ec;
    std::vector<nlohmann::json> saved;
    bool unreadable = false;
    if (fs::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        const auto document = nlohmann::json::parse(content, nullptr, false);
        const auto list = document.is_object() ? document.find("items") : document.end();
        if (!document.is_object() || list == document.end() || !list->is_array()) {
            unreadable = true;
        } else {
            for (const auto& item : *list) {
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
        aside += ".bad";
        fs::rename(file, aside, ec);
        notice_ = saved.empty() ? "The saved queue could not be read. It was set aside as queue.json.bad."
                                : "Some of the saved queue could not be read. The file was set aside as "
                                  "queue.json.bad.";
    }
    // What was running when the program ended comes first, and starts over.
    std::stable_partition(saved.begin(), saved.end(), [](const nlohmann::json& item) {
        const std::string state = text_field(item, "state");
        return state == "downloading" || state == "converting" || state == "processing";
    });
    const auto or_default = [](std::string value, const char* fallback) {
        return value.empty() ? std::string(fallback) : value;
    };
    for (const auto& item : saved) {
        // The defaults of a form that leaves the field out.
        SubmitForm form{text_field(item, "url"), or_default(text_field(item, "format"), "mp4"),
                        or_default(text_field(item, "embed_art"), "yes"),
                        or_default(text_field(item, "quality"), "720"), text_field(item, "save_path")};
        form.save_path = platform::path_to_utf8(destination_folder(form));
        const Added added = add(form, true);
        if (added.existing) continue;  // the same download twice: once is enough
        auto it = find(added.id);
        // The id stays what it was, so that its kept information is found.
        it->id = text_field(item, "id");
        if (const std::string title = text_field(item, "title"); !title.empty()) it->title = title;
        it->thumbnail = text_field(item, "thumbnail");
    }
    return !saved.empty() || unreadable;
}

QueueList::Added QueueList::add(const SubmitForm& form, bool look_up) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QueueItem& item = items_[i];
        if (finished(item.state)) continue;
        if (item.form.url == form.url && item.form.format == form.format && item.form.quality == form.quality &&
            item.form.embed_art == form.embed_art && item.form.save_path == form.save_path) {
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

QueueList::Change QueueList::move(const std::string& id, std::size_t position, std::size_t& placed) {
    const auto it = find(id);
    if (it == items_.end()) return Change::unknown;
    if (it->state != ItemState::queued) return Change::not_queued;
    QueueItem item = std::move(*it);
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

QueueList::Items::iterator QueueList::find(const std::string& id) {
    return std::find_if(items_.begin(), items_.end(), [&](const QueueItem& item) { return item.id == id; });
}

QueueList::Items::iterator QueueList::next_queued() {
    return std::find_if(items_.begin(), items_.end(),
                        [](const QueueItem& item) { return item.state == ItemState::queued; });
}

bool QueueList::busy() const {
    return std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) { return !finished(item.state); });
}

void QueueList::persist() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items_) {
        if (!finished(item.state)) list.push_back(saved_item(item));
    }
    (void)write_file_atomically(folder_ / QUEUE_FILE, nlohmann::json{{"items", list}}.dump());
}

std::string QueueList::json() const {
    std::string out = "{\"items\": [";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += item_json(items_[i], i);
    }
    out += "], \"notice\": ";
    out += notice_ ? text::json_string(*notice_) : "null";
    return out + "}";
}

}  // namespace orvane::download

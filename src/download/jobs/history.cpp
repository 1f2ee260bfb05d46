/*
 * Turns finished downloads into JSON and back, keeps the list in memory and rewrites the whole
 * file after a change. An entry's JSON is made once, when it is loaded or recorded; saving and
 * listing only join these ready strings, and listing adds whether the file is still there. One
 * mutex guards the list and its path, and the disk write happens under it, so saves follow the
 * order of the changes. load() comes first, as it sets the folder that later saves go to. The
 * handlers at the end only translate between HTTP and the history object.
 */
#include "download/jobs/history.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/paths.h"
#include "platform/tool_files.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// Empty texts are written as null, and text_field() turns null back into an empty text, so an
// entry survives the round trip. `exists` is left out of what is saved, because it would be stale
// by the next start.
std::string entry_json(const HistoryEntry& entry, std::optional<bool> exists) {
    text::JsonObjectWriter json;
    json.string("id", entry.id)
        .string("title", entry.title)
        .string("url", entry.url)
        .string("format", entry.format)
        .string("quality", entry.quality);
    if (entry.file.empty()) {
        json.null("file");
    } else {
        json.string("file", entry.file);
    }
    // Tested as an optional, not for zero: a file of 0 bytes is written as 0 and only an unknown
    // size as null.
    if (entry.size) {
        json.integer("size", static_cast<std::int64_t>(*entry.size));
    } else {
        json.null("size");
    }
    json.integer("finished", entry.finished).string("outcome", entry.outcome);
    if (entry.error.empty()) {
        json.null("error");
    } else {
        json.string("error", entry.error);
    }
    const auto optional_text = [&json](std::string_view key, const std::string& value) {
        if (value.empty()) {
            json.null(key);
        } else {
            json.string(key, value);
        }
    };
    optional_text("details", entry.details);
    optional_text("action", entry.action);
    if (exists) json.boolean("exists", *exists);
    return json.str();
}

// Where the answer adds "exists" to an entry's JSON: before its last brace.
std::string with_exists(std::string_view json, bool exists) {
    // Needs a non-empty object, as the comma is added unconditionally; entry_json() provides one.
    // {"id": "a"} becomes {"id": "a", "exists": true}.
    std::string out(json.substr(0, json.size() - 1));
    out += exists ? ", \"exists\": true}" : ", \"exists\": false}";
    return out;
}

// A missing key, a null and a value of another type all read as empty, so one odd field does not
// cost the entry.
std::string text_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void send_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

std::string error_json(const std::string& message) { return text::JsonObjectWriter().string("error", message).str(); }

}  // namespace

std::string history_document(const std::vector<HistoryEntry>& entries) {
    std::string out = "{\"entries\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += entry_json(entries[i], std::nullopt);
    }
    return out + "]}";
}

std::vector<HistoryEntry> parse_history(const std::string& text) {
    std::vector<HistoryEntry> entries;
    // With exceptions off, broken text gives a discarded value, which is not an object and so ends
    // as an empty list.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return entries;
    const auto list = document.find("entries");
    if (list == document.end() || !list->is_array()) return entries;
    for (const auto& item : *list) {
        if (!item.is_object()) continue;
        HistoryEntry entry;
        entry.id = text_field(item, "id");
        entry.outcome = text_field(item, "outcome");
        // Only these two are required. Any other field may be missing and keeps its default.
        if (entry.id.empty() || entry.outcome.empty()) continue;
        entry.title = text_field(item, "title");
        entry.url = text_field(item, "url");
        entry.format = text_field(item, "format");
        entry.quality = text_field(item, "quality");
        entry.file = text_field(item, "file");
        entry.error = text_field(item, "error");
        entry.details = text_field(item, "details");
        entry.action = text_field(item, "action");
        // A negative or fractional size is not an unsigned number and leaves the size unknown.
        if (const auto size = item.find("size"); size != item.end() && size->is_number_unsigned()) {
            entry.size = size->get<std::uintmax_t>();
        }
        if (const auto at = item.find("finished"); at != item.end() && at->is_number_integer()) {
            entry.finished = at->get<std::int64_t>();
        }
        entries.push_back(std::move(entry));
        // Counts the entries kept, not those skipped. The list is saved newest first, so what
        // falls off is the oldest.
        if (entries.size() == HISTORY_LIMIT) break;
    }
    return entries;
}

bool write_file_atomically(const fs::path& file, const std::string& content) {
    std::random_device random;
    fs::path temporary = file;
    // The random part keeps two writers from sharing one temporary file, and staying in the same
    // folder keeps the final step a rename within one file system.
    temporary += "." + std::to_string(random()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        out.close();
        // Checked again after close(), since buffered data may only reach the disk there and a
        // full disk shows up no earlier.
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::string error;
    if (platform::replace_file(temporary, file, error)) return true;
    std::error_code ec;
    fs::remove(temporary, ec);
    return false;
}

void DownloadHistory::load(const fs::path& folder) {
    const std::lock_guard hold(lock_);
    // Set before any early return, so that a first run without a file still saves to the right
    // place.
    file_ = folder / HISTORY_FILE;
    entries_.clear();
    std::error_code ec;
    if (!fs::is_regular_file(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    const auto document = nlohmann::json::parse(content, nullptr, false);
    // Asked here separately because parse_history() answers with an empty list both for a broken
    // document and for a history that is simply empty.
    if (!document.is_object() || !document.contains("entries")) {
        fs::path aside = file_;
        aside += ".bad";
        fs::rename(file_, aside, ec);
        return;
    }
    for (auto& entry : parse_history(content)) {
        // Rendered from the parsed entry, not copied from the file, so unknown fields disappear at
        // the next save.
        std::string json = entry_json(entry, std::nullopt);
        entries_.push_back({std::move(entry), std::move(json)});
    }
}

void DownloadHistory::record(HistoryEntry entry) {
    const std::lock_guard hold(lock_);
    // Must come before the next statement, which moves the entry away.
    std::string json = entry_json(entry, std::nullopt);
    entries_.insert(entries_.begin(), Kept{std::move(entry), std::move(json)});
    // The newest is at the front, so shrinking drops the oldest: with 1001 entries the last one
    // goes.
    if (entries_.size() > HISTORY_LIMIT) entries_.resize(HISTORY_LIMIT);
    persist_locked();
}

bool DownloadHistory::remove(const std::string& id) {
    const std::lock_guard hold(lock_);
    const auto gone = std::erase_if(entries_, [&](const Kept& kept) { return kept.entry.id == id; });
    // An unknown id changes nothing and so costs no write.
    if (gone) persist_locked();
    return gone != 0;
}

std::optional<std::string> DownloadHistory::saved_file(const std::string& id) {
    const std::lock_guard hold(lock_);
    for (const Kept& kept : entries_) {
        const HistoryEntry& entry = kept.entry;
        if (entry.id == id) {
            // A failed or cancelled entry may name a file too, but only a finished download's file
            // is given out.
            if (entry.outcome != "done" || entry.file.empty()) return std::nullopt;
            return entry.file;
        }
    }
    return std::nullopt;
}

void DownloadHistory::clear() {
    const std::lock_guard hold(lock_);
    entries_.clear();
    persist_locked();
}

std::string DownloadHistory::list_json() {
    std::vector<Kept> entries;
    {
        const std::lock_guard hold(lock_);
        entries = entries_;
    }
    // Looked at outside the lock: a slow disk holds up no recording.
    std::string out = "{\"entries\": [";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        const std::string& file = entries[i].entry.file;
        // An entry without a file is answered with false and the disk is not asked.
        out += with_exists(entries[i].json, !file.empty() && platform::is_file(platform::path_from_utf8(file)));
    }
    return out + "]}";
}

// The caller holds lock_. Taking it here as well would deadlock, as std::mutex is not recursive.
void DownloadHistory::persist_locked() {
    std::string document = "{\"entries\": [";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i) document += ", ";
        document += entries_[i].json;
    }
    (void)write_file_atomically(file_, document + "]}");
}

void get_history(const httplib::Request&, httplib::Response& response, DownloadHistory& history) {
    send_json(response, 200, history.list_json());
}

void history_remove(const httplib::Request& request, httplib::Response& response, DownloadHistory& history) {
    // A request without an id looks for the empty one, and gets the 404 when no entry has it.
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    if (!history.remove(id)) {
        send_json(response, 404, error_json("There is no such entry in the history."));
        return;
    }
    send_json(response, 200, text::JsonObjectWriter().boolean("removed", true).str());
}

void history_clear(const httplib::Request&, httplib::Response& response, DownloadHistory& history) {
    history.clear();
    send_json(response, 200, text::JsonObjectWriter().boolean("cleared", true).str());
}

}  // namespace orvane::download

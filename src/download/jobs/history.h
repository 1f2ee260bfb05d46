#pragma once
// What was saved: every finished download (done, failed or cancelled),
// newest first, kept in history.json beside config.json. Removing entries
// never touches the files they name.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "download/jobs/download_choices.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

inline constexpr const char* HISTORY_FILE = "history.json";
inline constexpr std::size_t HISTORY_LIMIT = 1000;

struct HistoryEntry {
    std::string id;
    std::string title;
    std::string url;
    std::string format;
    std::string quality;
    std::string file;  // UTF-8; empty when nothing was saved
    std::optional<std::uintmax_t> size;
    std::int64_t finished = 0;  // seconds since 1970, UTC
    std::string outcome;        // "done", "failed" or "cancelled"
    std::string error;
    std::string details = {};  // the original text where `error` is plain words
    std::string action = {};   // "update-ytdlp", "sign-in-cookies" or empty
    // "yes" or "no" as the form had it; empty in entries written before it was kept.
    std::string embed_art = {};
    DownloadChoices choices = {};
    bool subtitles_failed = false;
    std::string audio_detail = {};
};

// The entries as history.json holds them, and back; entries that cannot be
// read are left out.
std::string history_document(const std::vector<HistoryEntry>& entries);
std::vector<HistoryEntry> parse_history(const std::string& text);

// Replaces `file` whole with `content` (platform::write_file_atomically).
// nullopt when written, else plain words for the page naming `what` was not
// saved, the folder and the reason: "Orvane could not save the queue in
// /home/me: No space left on device."
std::optional<std::string> save_whole(const std::filesystem::path& file, const std::string& content,
                                      std::string_view what);

class DownloadHistory {
public:
    // Reads history.json from `folder`; an unreadable file (also one whose
    // "entries" is not a list) starts an empty history and is set aside as
    // history.json.bad, which notice() then says.
    void load(const std::filesystem::path& folder);
    // The entry becomes the newest, but stays older than those of
    // `finished_later` among the newest ones: downloads that come after it
    // in the queue and ended first keep the queue's order. Each change is
    // written at once; nullopt when it was, else why not (also kept for
    // notice() until a write succeeds).
    std::optional<std::string> record(HistoryEntry entry, const std::vector<std::string>& finished_later = {});
    enum class Removal { removed, unknown, not_saved };
    // A change that cannot be written is taken back: the history shown
    // stays the one on the disk.
    Removal remove(const std::string& id);
    std::optional<std::string> clear();
    // Whether an entry has this id: an item recorded here has ended, whatever
    // queue.json still says.
    [[nodiscard]] bool has(const std::string& id);
    // The set-aside file or the last failed write, in plain words.
    [[nodiscard]] std::optional<std::string> notice();
    // After a retry of the entry's subtitles.
    void set_subtitles_failed(const std::string& id, bool failed);
    // The file that the entry `id` records as saved.
    [[nodiscard]] std::optional<std::string> saved_file(const std::string& id);
    // {"entries": [...]}, each with "exists" as the file system says now.
    [[nodiscard]] std::string list_json();

private:
    std::optional<std::string> persist_locked();
    std::mutex lock_;
    std::optional<std::string> set_aside_;
    std::optional<std::string> write_failure_;
    std::filesystem::path file_ = HISTORY_FILE;
    // Newest first; each with its JSON (without "exists") written once.
    struct Kept {
        HistoryEntry entry;
        std::string json;
    };
    std::vector<Kept> entries_;
    std::unordered_set<std::string> ids_;
};

// GET /history, POST /history/remove (id), POST /history/clear.
void get_history(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);
void history_remove(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);
void history_clear(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);

}  // namespace orvane::download

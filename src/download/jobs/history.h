#pragma once
// What was saved: every finished download (done, failed or cancelled),
// newest first, kept in history.json beside config.json. Removing entries
// never touches the files they name.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    std::string details;  // the original text where `error` is plain words
    std::string action;   // "update-ytdlp", "sign-in-cookies" or empty
};

// The entries as history.json holds them, and back; entries that cannot be
// read are left out.
std::string history_document(const std::vector<HistoryEntry>& entries);
std::vector<HistoryEntry> parse_history(const std::string& text);

// Writes `content` to a temporary file beside `file` and renames it into
// place, so a reader finds the old content or the new, never a part.
bool write_file_atomically(const std::filesystem::path& file, const std::string& content);

class DownloadHistory {
public:
    // Reads history.json from `folder`; an unreadable file starts an empty
    // history and is set aside as history.json.bad.
    void load(const std::filesystem::path& folder);
    void record(HistoryEntry entry);
    bool remove(const std::string& id);
    void clear();
    // The file that the entry `id` records as saved.
    [[nodiscard]] std::optional<std::string> saved_file(const std::string& id);
    // {"entries": [...]}, each with "exists" as the file system says now.
    [[nodiscard]] std::string list_json();

private:
    void persist_locked();
    std::mutex lock_;
    std::filesystem::path file_ = HISTORY_FILE;
    // Newest first; each with its JSON (without "exists") written once.
    struct Kept {
        HistoryEntry entry;
        std::string json;
    };
    std::vector<Kept> entries_;
};

// GET /history, POST /history/remove (id), POST /history/clear.
void get_history(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);
void history_remove(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);
void history_clear(const httplib::Request& request, httplib::Response& response, DownloadHistory& history);

}  // namespace orvane::download

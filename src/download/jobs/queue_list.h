#pragma once
// The list and its file: the queue's items in order (finished and running
// ones first, then the waiting ones), and queue.json beside config.json,
// which holds every unfinished item and is written whole on every change
// (a temporary file renamed into place). At start the file is read back
// through the same code that adds an item; an unreadable one is set aside
// as queue.json.bad, and notice() says so.
//
// The list has no lock of its own: the queue's lock guards it (queue_state.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "download/jobs/job_run.h"
#include "download/progress/progress.h"
#include "download/ytdlp/error_messages.h"

namespace orvane::download {

inline constexpr const char* QUEUE_FILE = "queue.json";

enum class ItemState { queued, downloading, converting, processing, done, failed, cancelled };

// "queued", "downloading", ... as GET /queue writes them.
const char* item_state_name(ItemState state);
[[nodiscard]] bool finished(ItemState state);
// A job runs for the item: it downloads, converts or finishes.
[[nodiscard]] bool running(ItemState state);

struct QueueItem {
    std::string id;
    // The link cleaned and save_path the absolute destination folder.
    SubmitForm form;
    std::string title;  // the link until the lookup has the item's title
    std::string thumbnail;
    ItemState state = ItemState::queued;
    ProgressRecord progress;
    std::filesystem::path file;        // when done
    std::optional<std::uintmax_t> size;  // when done
    std::string error;                 // when failed or cancelled
    // Lookup at queueing time: not yet, running, or over (kept information
    // or not). /submit's own downloads have none.
    enum class Lookup { none, waiting, running, over } lookup = Lookup::none;
    std::optional<std::filesystem::path> info_json;
    std::optional<std::stop_source> stop_lookup;
    // /submit waits for this one's outcome.
    std::optional<DownloadOutcome> outcome;
    // Where its result is being moved, and its size: kept in queue.json
    // from just before the move, so that a start after a kill finds it saved.
    std::filesystem::path placing;
    std::uintmax_t placing_size = 0;
    // The subtitle tracks the lookup found, as JSON: [{"lang", "name", "auto"}].
    std::string subtitle_tracks = "[]";
    // done: the subtitles did not all come; a retry of them is running.
    bool subtitles_failed = false;
    bool subtitles_retrying = false;
    std::string subtitles_error;
    std::string audio_detail;  // done, original audio: what was saved
    std::filesystem::path chapters;  // done: the folder of the split chapters
};

// One item as GET /queue and the queue stream write it.
std::string item_json(const QueueItem& item, std::size_t position);
// The same without the fields that change with every progress report.
std::string item_json_without_progress(const QueueItem& item, std::size_t position);
// What the page shows of a failure: plain words where the error table has
// them; the description itself is then the details.
ShownFailure shown_failure_of(const QueueItem& item);

class QueueList {
public:
    using Items = std::vector<QueueItem>;

    struct Added {
        std::string id;
        std::size_t position;
        bool existing;  // the same link with the same choices was already waiting or running
        // Why queue.json could not be written; the item is then not queued.
        std::optional<std::string> not_saved = std::nullopt;
    };
    // not_saved: made, but queue.json could not be written (notice() says why).
    enum class Change { done, unknown, not_queued, not_saved };

    // Reads queue.json from `folder`: a download that was running when the
    // program ended is queued again at the front, the same download saved
    // twice is queued once, and an id given twice (a hand-edited file) is
    // given a new one. An item that `ended` names (the history recorded its
    // end: that write decides) is left out; one whose result was moved into
    // place before the history could record it goes to `saved`, done, and
    // not into the list. True when the file is to be written again.
    bool load(const std::filesystem::path& folder, const std::function<bool(const std::string& id)>& ended,
              std::vector<QueueItem>& saved);
    // A sentence for the page from outside the list (where its files are
    // kept), added to notice() after any already there.
    void add_notice(const std::string& text) { notice_ = notice_ ? *notice_ + " " + text : text; }

    // Queues a download at the end, or finds the same one waiting or running.
    Added add(const SubmitForm& form, bool look_up);
    // Puts a queued item at `position` of the list, within the queued items.
    Change move(const std::string& id, std::size_t position, std::size_t& placed);

    Items::iterator find(const std::string& id);
    // The first queued item, or end().
    Items::iterator next_queued();
    [[nodiscard]] bool has(Items::iterator it) const { return it != items_.end(); }
    Items& items() { return items_; }
    [[nodiscard]] const Items& items() const { return items_; }
    // Something is queued or runs.
    [[nodiscard]] bool busy() const;

    // Records where the running item `id`'s result is about to be moved.
    std::optional<std::string> placing(const std::string& id, const std::filesystem::path& target,
                                       std::uintmax_t size);

    // Writes queue.json: every unfinished item, in order. nullopt when it
    // was written, else plain words naming the folder and the reason, which
    // notice() also gives until a write succeeds.
    std::optional<std::string> persist();
    // {"items": [...], "notice": text or null}, the notice joined with
    // `other_notices` (the history's, the settings').
    [[nodiscard]] std::string json(const std::vector<std::string>& other_notices = {}) const;
    [[nodiscard]] std::optional<std::string> notice() const { return write_failure_ ? write_failure_ : notice_; }

private:
    std::filesystem::path folder_;
    Items items_;
    std::optional<std::string> notice_;
    std::optional<std::string> write_failure_;
};

}  // namespace orvane::download

#pragma once
// The download queue: the one owner of every download, and the only thing
// that starts one. Links wait in order and run one at a time, each as soon
// as the previous one has ended, whatever its outcome. The queue is kept in
// queue.json beside config.json, written on every change, and read back at
// start through the same code that adds an item; each finished download is
// recorded in the history.
//
// Threads: the route handlers, the queue's own worker (which runs the
// downloads) and its lookup thread (which reads each item's title from the
// site) share the items under one lock. That lock is never held while a
// child runs, a file other than the queue's own and the history is written,
// or the progress record is written (its observer takes this lock).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "download/jobs/job.h"
#include "download/jobs/history.h"
#include "download/jobs/submit.h"
#include "download/progress/progress.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

inline constexpr const char* QUEUE_FILE = "queue.json";
// Where the kept information of queued items lives, one file per item.
inline constexpr const char* INFO_FOLDER = "queue-info";
// Format links in kept information expire: older information is read again.
inline constexpr std::chrono::minutes INFO_FRESH_FOR{60};
// At most one percent-only event per item in this time.
inline constexpr std::chrono::milliseconds PROGRESS_EVENT_GAP{300};

enum class ItemState { queued, downloading, converting, processing, done, failed, cancelled };

// "queued", "downloading", ... as GET /queue writes them.
const char* item_state_name(ItemState state);
[[nodiscard]] bool finished(ItemState state);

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
};

// One item as GET /queue and the queue stream write it.
std::string item_json(const QueueItem& item, std::size_t position);

// A download's end as the desktop hears of it.
struct FinishedDownload {
    std::string title;
    ItemState state = ItemState::done;  // done, failed or cancelled
    std::string error;                  // plain words where the error table has them
    std::filesystem::path file;         // when done
    std::filesystem::path folder;       // where it was to be saved
    bool queue_empty = false;           // nothing waits after it
};

// Told of each download's start and end (desktop notices, keeping the
// computer awake), on the queue's worker thread and outside its lock.
class QueueActivity {
public:
    virtual ~QueueActivity() = default;
    virtual void download_started() = 0;
    virtual void download_ended(const FinishedDownload& ended) = 0;
};

class DownloadQueue {
public:
    explicit DownloadQueue(tools::ToolManager& tools);
    ~DownloadQueue();
    DownloadQueue(const DownloadQueue&) = delete;
    DownloadQueue& operator=(const DownloadQueue&) = delete;

    // Reads queue.json and history.json from `folder` (beside config.json)
    // and starts the worker: a download that was running when the program
    // ended is queued again at the front. An unreadable queue.json is set
    // aside as queue.json.bad, and notice() says so.
    void start(const std::filesystem::path& folder = ".");

    struct Added {
        std::string id;
        std::size_t position;
        bool existing;  // the same link with the same choices was already waiting or running
    };
    // Queues a download; the form's link must not be empty.
    Added add(const SubmitForm& form);

    // For /submit: why a download cannot start now (one is queued or runs, or
    // a tool is being fetched), or nullopt.
    [[nodiscard]] std::optional<std::string> refusal();
    // Runs `form` at once when nothing is queued or runs, and waits for its
    // end; otherwise the refusal. The form's link must not be empty.
    std::variant<DownloadOutcome, std::string> run_alone(const SubmitForm& form);

    enum class Change { done, unknown, not_queued };
    // A queued item goes, a running one is cancelled (and goes once it has
    // ended), a finished one leaves the list.
    Change remove(const std::string& id);
    // Puts a queued item at `position` of the list, within the queued items.
    Change move(const std::string& id, std::size_t position, std::size_t& placed);
    // Stops the running download, as /cancel: true when there was one.
    bool cancel_running();
    // How many downloads were cancelled so far: what a request made for a
    // download (its preview) while this changed belonged to a cancelled one.
    [[nodiscard]] std::uint64_t cancellations() const;

    // Held from the moment a /submit request's head is read: the first part
    // until its handler returns, the second until its answer is written. A
    // cancel while the first is held and nothing runs counts for it, and its
    // download never starts; the way out waits for the second.
    struct Arrival {
        std::shared_ptr<void> until_handled;
        std::shared_ptr<void> until_answered;
    };
    [[nodiscard]] Arrival arriving();

    // For the way out of the process: nothing starts from now on, the
    // running download is cancelled and stays first in the queue (it starts
    // over at the next start), and the call waits (at most `at_most`) until
    // it has ended, with its files cleaned up, and every /submit has been
    // answered.
    void close_and_wait(std::chrono::milliseconds at_most);

    // The running download's progress record; an idle one when none runs.
    [[nodiscard]] ProgressRecord progress() const;

    // Set before start(); it must outlive the queue's worker.
    void set_activity(QueueActivity* activity) { activity_ = activity; }

    // {"items": [...], "notice": text or null}.
    [[nodiscard]] std::string list_json();

    // The stream of changes: every event after `seen`, as "data: ...\n\n"
    // texts, waiting up to `wait` for one. `seen` 0 first gives every item.
    std::vector<std::string> events_after(std::uint64_t& seen, std::chrono::milliseconds wait);

    // The thumbnail's address that the lookup found for the item `id`.
    [[nodiscard]] std::optional<std::string> thumbnail_address(const std::string& id);
    // The file of the finished download `id` (UTF-8), when it saved one.
    [[nodiscard]] std::optional<std::string> saved_file(const std::string& id);

    DownloadHistory& history() { return history_; }
    [[nodiscard]] std::optional<std::string> notice();

private:
    struct Published {
        std::string json;
        std::string without_progress;
        // When the last change of progress alone went out.
        std::chrono::steady_clock::time_point progress_at{};
    };

    Added add_locked(const SubmitForm& form, bool look_up);
    std::vector<QueueItem>::iterator find_locked(const std::string& id);
    void persist_locked();
    void publish_locked();
    void work();
    FinishedDownload ended_download(const std::string& title, const SubmitForm& form,
                                    const DownloadOutcome& outcome);
    void look_up();
    void on_progress();
    void finish_item(const std::string& id, const DownloadOutcome& outcome);
    std::filesystem::path info_stem(const std::string& id) const;
    void forget_info(const QueueItem& item);

    tools::ToolManager& tools_;
    DownloadHistory history_;
    std::filesystem::path folder_;

    mutable std::mutex lock_;
    std::condition_variable wake_;         // the worker and the lookup thread
    bool stopping_ = false;                // the queue goes: both threads end
    std::condition_variable changed_;      // the streams and /submit
    std::vector<QueueItem> items_;
    std::optional<std::string> running_;   // the id of the running item
    std::shared_ptr<DownloadJob> running_job_;
    bool running_cancelled_ = false;
    std::uint64_t cancellations_ = 0;
    int arriving_ = 0;             // /submit requests whose handler has not returned
    int answering_ = 0;            // /submit requests not yet answered
    bool cancel_pending_ = false;  // a cancel for an arriving /submit
    bool closed_ = false;          // on the way out: nothing starts
    QueueActivity* activity_ = nullptr;
    std::optional<std::string> removed_running_;  // removed while it runs: goes when it ends
    std::optional<std::string> notice_;
    // The folders of the saved items, for the worker to sweep first.
    std::vector<std::filesystem::path> sweep_folders_;
    bool gate_taken_for_alone_ = false;    // run_alone took the tools gate for its item
    std::uint64_t sequence_ = 1;  // a stream that has seen nothing says 0
    std::deque<std::pair<std::uint64_t, std::string>> events_;
    std::map<std::string, Published> published_;

    std::thread lookups_;
    std::thread worker_;
};

// POST /cancel: {"cancelled": true} when a running download was stopped,
// {"cancelled": false} when there was none to stop.
void cancel(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

// GET /queue, POST /queue, /queue/remove, /queue/move, GET /queue-stream.
void get_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void post_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_remove(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_move(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);
void queue_stream(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

}  // namespace orvane::download

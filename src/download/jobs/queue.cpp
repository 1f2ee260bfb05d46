/*
 * Keeps the list of downloads, runs them one at a time and tells the page of each change. Two
 * threads share the list under lock_: look_up() reads titles and information ahead, and work()
 * takes the first queued item once its lookup is over, holds the tool gate while it downloads and
 * hands the outcome to finish_item(). Requests change the list through add, remove, move and
 * run_alone; functions ending in _locked expect the caller to hold lock_. A change is made in
 * items_ first, then persist_locked() writes queue.json and publish_locked() turns the difference
 * into numbered events for the streams. wake_ rouses the two threads, changed_ those who wait for
 * an outcome, an event or the end. start() must run before either thread exists.
 */
#include "download/jobs/queue.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "download/jobs/replies.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/lookup.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/tool_manager.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* BUSY_REFUSAL = "Another download is already running.";
// While a tool fetch holds the gate, the worker looks again this often.
constexpr auto GATE_RETRY = std::chrono::milliseconds(200);
// Events kept for streams that fall behind; one further back starts over.
constexpr std::size_t EVENTS_KEPT = 4096;

// Two 32-bit draws give eight hex digits each, so an id has 16 characters. The lowest four bits
// come first: a draw of 0x1f becomes "f1000000". The id also names the item's information file,
// which hex digits suit.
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

// The whole flag picks the form, not the value: {100, true} is written as an integer, 42.5 with
// the flag unset as a double.
std::string percent_json(const Percent& percent) {
    return percent.whole ? text::json_integer(static_cast<std::int64_t>(percent.value))
                         : text::json_double(percent.value);
}

// Downloading, converting or processing: the item the worker has in hand. Such an item cannot
// simply be erased or moved.
bool running(ItemState state) { return !finished(state) && state != ItemState::queued; }

DownloadOutcome cancelled() {
    return {DownloadOutcome::State::cancelled, {}, std::string(CANCELLED_MESSAGE), {}, false};
}

// What the page shows of a failure: plain words where the error table has
// them; the description itself is then the details.
ShownFailure shown_failure_of(const QueueItem& item) {
    // Only a described failure goes through the error table. A cancel's message and our own words
    // are passed on as they are, and an item without an error gives an empty one, which the JSON
    // shows as null.
    if (item.state == ItemState::failed && item.outcome && item.outcome->described) return shown_failure(item.error);
    return {item.error, {}, FailureAction::none};
}

// The item's JSON without the fields that change with every progress report.
std::string item_json_parts(const QueueItem& item, std::size_t position, bool with_progress) {
    // publish_locked() compares the form without progress to tell a mere percent change from a
    // real one, so a field that changes with every report belongs in the with_progress part. The
    // position is in both forms: when an item leaves the front, each one behind it counts as
    // changed.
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
            // A total of 1048576.4 goes out as 1048576; an unknown count stays null and is not
            // mistaken for 0.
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

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A file whose time cannot be read counts as not fresh, which includes one that is missing. The
// age is taken on the file clock, because last_write_time counts on that one and not on the system
// clock.
bool fresh(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return false;
    const auto age = fs::file_time_type::clock::now() - written;
    return age < INFO_FRESH_FOR;
}

}  // namespace

// These names go to the page, into queue.json and into the history. start() compares the saved
// ones with its own literals to find what was interrupted, so a name changed here has to change
// there too.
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

// Finished items stay in the list for the page but no longer count: they are not saved, do not
// block a second download of the same link and do not make the queue busy.
bool finished(ItemState state) {
    return state == ItemState::done || state == ItemState::failed || state == ItemState::cancelled;
}

std::string item_json(const QueueItem& item, std::size_t position) { return item_json_parts(item, position, true); }

DownloadQueue::DownloadQueue(tools::ToolManager& tools) : tools_(tools) {}

DownloadQueue::~DownloadQueue() {
    // Neither thread starts anything more; what runs is ended.
    std::shared_ptr<DownloadJob> job;
    {
        // Both threads check stopping_ in the same locked section in which they register their job
        // or stop source. So either that work is seen here and stopped, or the thread sees
        // stopping_ and starts nothing.
        const std::lock_guard hold(lock_);
        stopping_ = true;
        for (auto& item : items_) {
            if (item.stop_lookup) item.stop_lookup->request_stop();
        }
        // The copy keeps the job alive when finish_item() lets go of it before the cancel below is
        // made.
        job = running_job_;
    }
    wake_.notify_all();
    if (job) (void)job->cancel();
    // Not joinable when start() was never called. The members the threads use must still exist
    // until both joins are through.
    if (lookups_.joinable()) lookups_.join();
    if (worker_.joinable()) worker_.join();
}

// Call it once, before requests use the queue. The threads are started last, after the items,
// their kept information and the folders to sweep are in place; work() reads sweep_folders_
// without the lock and relies on that.
void DownloadQueue::start(const fs::path& folder) {
    folder_ = folder;
    history_.load(folder);
    {
        const std::lock_guard hold(lock_);
        const fs::path file = folder_ / QUEUE_FILE;
        std::error_code ec;
        std::vector<nlohmann::json> saved;
        bool unreadable = false;
        if (fs::exists(file, ec)) {
            std::ifstream in(file, std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), {}};
            // With exceptions off, broken JSON gives a discarded value, which is no object. An
            // empty file ends up there as well and counts as unreadable.
            const auto document = nlohmann::json::parse(content, nullptr, false);
            const auto list = document.is_object() ? document.find("items") : document.end();
            if (!document.is_object() || list == document.end() || !list->is_array()) {
                unreadable = true;
            } else {
                for (const auto& item : *list) {
                    // One bad entry does not cost the others: of three items with one lacking its
                    // id, two are restored, the file is still set aside and the notice says that
                    // some could not be read.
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
            // An earlier .bad file is replaced. persist_locked() further down then writes a new
            // queue.json with what could be restored, or with an empty list.
            fs::rename(file, aside, ec);
            notice_ = saved.empty() ? "The saved queue could not be read. It was set aside as queue.json.bad."
                                    : "Some of the saved queue could not be read. The file was set aside as "
                                      "queue.json.bad.";
        }
        // What was running when the program ended comes first, and starts over.
        std::stable_partition(saved.begin(), saved.end(), [](const nlohmann::json& item) {
            // The partition is stable, so both groups keep their order: queued A, downloading B,
            // queued C come back as B, A, C.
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
            // Made absolute before the comparison in add_locked(), which goes by the text of the
            // path. An entry without a folder is tied to the remembered one from here on.
            form.save_path = platform::path_to_utf8(destination_folder(form));
            const Added added = add_locked(form, true);
            if (added.existing) continue;  // the same download twice: once is enough
            const fs::path destination = platform::path_from_utf8(form.save_path);
            // Each destination is listed once, so the worker sweeps it once however many items go
            // there.
            if (std::find(sweep_folders_.begin(), sweep_folders_.end(), destination) == sweep_folders_.end()) {
                sweep_folders_.push_back(destination);
            }
            // Found by the new id that add_locked() has just given it; after the next statement
            // only the saved id finds it.
            auto it = find_locked(added.id);
            // The id stays what it was, so that its kept information is found.
            it->id = text_field(item, "id");
            if (const std::string title = text_field(item, "title"); !title.empty()) it->title = title;
            it->thumbnail = text_field(item, "thumbnail");
            const fs::path info = info_stem(it->id).concat(".info.json");
            // Fresh information spares the second visit to the site: the lookup counts as over and
            // the worker may take the item at once. With older information the item stays waiting
            // and is looked up anew.
            if (platform::is_file(info) && fresh(info)) {
                it->info_json = info;
                it->lookup = QueueItem::Lookup::over;
            }
        }
        // Kept information that no item needs any more.
        for (const auto& entry : fs::directory_iterator(folder_ / INFO_FOLDER, ec)) {
            const std::string name = platform::path_to_utf8(entry.path().filename());
            // Judged by info_json and not by the id alone, so the outdated file of an item that is
            // still queued goes too; its new lookup writes another. If the folder is not there
            // yet, the iterator is at its end and the loop does nothing.
            const bool needed = std::any_of(items_.begin(), items_.end(), [&](const QueueItem& item) {
                return item.info_json && name == item.id + ".info.json";
            });
            if (!needed) fs::remove(entry.path(), ec);
        }
        if (!saved.empty() || unreadable) persist_locked();
        publish_locked();
    }
    lookups_ = std::thread([this] { look_up(); });
    worker_ = std::thread([this] { work(); });
}

// A duplicate changes nothing, so nothing is saved or published for it; the caller gets the id and
// position of the item already there. Both threads are woken, since either may be the one with
// something to do.
DownloadQueue::Added DownloadQueue::add(const SubmitForm& form) {
    Added added;
    {
        const std::lock_guard hold(lock_);
        added = add_locked(form, true);
        if (!added.existing) {
            persist_locked();
            publish_locked();
        }
    }
    wake_.notify_all();
    return added;
}

// Only unfinished items count as duplicates: a link that is done, failed or cancelled can be
// queued again. The caller holds lock_ and does the saving, publishing and waking, which lets
// start() add many items and write once.
DownloadQueue::Added DownloadQueue::add_locked(const SubmitForm& form, bool look_up) {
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
    // The link stands in for the title until a real one is known. Later code tests title against
    // url to see whether it may fill in yt-dlp's title, so another placeholder here would break
    // that.
    item.title = form.url;
    // With none, the worker does not wait for a lookup: its ready test holds back only items whose
    // lookup is waiting or running.
    item.lookup = look_up ? QueueItem::Lookup::waiting : QueueItem::Lookup::none;
    items_.push_back(std::move(item));
    return {items_.back().id, items_.size() - 1, false};
}

std::optional<std::string> DownloadQueue::thumbnail_address(const std::string& id) {
    const std::lock_guard lock(lock_);
    const auto it = find_locked(id);
    if (it == items_.end() || it->thumbnail.empty()) return std::nullopt;
    return it->thumbnail;
}

// Gives a path only for an item that is done and has a file; an unknown id and an unfinished item
// both give nothing. The text is a copy, as the item may go once the lock is released.
std::optional<std::string> DownloadQueue::saved_file(const std::string& id) {
    const std::lock_guard lock(lock_);
    const auto it = find_locked(id);
    if (it == items_.end() || it->state != ItemState::done || it->file.empty()) return std::nullopt;
    return platform::path_to_utf8(it->file);
}

// The iterator holds only while lock_ is held and items_ is neither added to nor erased from.
// After a wait or an unlocked stretch the item has to be found again by its id.
std::vector<QueueItem>::iterator DownloadQueue::find_locked(const std::string& id) {
    return std::find_if(items_.begin(), items_.end(), [&](const QueueItem& item) { return item.id == id; });
}

// An answer for this moment only: nothing is reserved, and run_alone() checks again under the
// lock.
std::optional<std::string> DownloadQueue::refusal() {
    {
        const std::lock_guard hold(lock_);
        const bool busy = std::any_of(items_.begin(), items_.end(),
                                      [](const QueueItem& item) { return !finished(item.state); });
        if (busy) return std::string(BUSY_REFUSAL);
    }
    auto& gate = tools_.work_gate();
    const tools::Work holder = gate.begin(tools::Work::download);
    // begin() returned none, so the gate was free and is now ours; it is given back at once, since
    // this was only a question. With another holder nothing was taken, and there is nothing to
    // end.
    if (holder == tools::Work::none) {
        gate.end();
        return std::nullopt;
    }
    return holder == tools::Work::tool_fetch ? tools_.download_refusal() : std::string(BUSY_REFUSAL);
}

// Puts one download through the same worker as the queue and holds the request's thread until it
// has ended. The text in the variant is a refusal, given before an item is added; once one is
// added, the answer is an outcome.
std::variant<DownloadOutcome, std::string> DownloadQueue::run_alone(const SubmitForm& form) {
    std::unique_lock hold(lock_);
    // Cancelled while it arrived, or the process is on its way out.
    if (cancel_pending_ || closed_) {
        // The cancel is used up by this request, so it does not stop the next one as well.
        cancel_pending_ = false;
        return cancelled();
    }
    const bool busy =
        std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) { return !finished(item.state); });
    if (busy) return std::string(BUSY_REFUSAL);
    // Taken here, so that a fetch that starts now cannot slip in first.
    if (tools_.work_gate().begin(tools::Work::download) != tools::Work::none) return tools_.download_refusal();
    // Tells the worker that the gate is already held for this item. Without it work() would call
    // begin() again, find the gate taken by this very download and wait for itself. The worker
    // clears the flag and ends the gate after the download.
    gate_taken_for_alone_ = true;
    const std::string id = add_locked(form, false).id;
    persist_locked();
    publish_locked();
    wake_.notify_all();
    // The wait lets go of the lock, which the worker needs to take the item. The item is looked up
    // anew on each wake-up, because the list may have changed. A removal wakes this too, through
    // the event that publish_locked() emits for it.
    changed_.wait(hold, [&] {
        const auto it = find_locked(id);
        return it == items_.end() || it->outcome.has_value();
    });
    const auto it = find_locked(id);
    // Removed before or while it ran: finish_item() erases a removed item in the same locked
    // section that stores its outcome, so there is none left to read.
    if (it == items_.end()) return cancelled();
    return *it->outcome;
}

// A waiting or finished item goes at once. A running one is only marked and cancelled;
// finish_item() takes it out when it has ended, so it stays in the list a little longer although
// the answer is already done.
DownloadQueue::Change DownloadQueue::remove(const std::string& id) {
    std::optional<std::stop_source> stop_lookup;
    bool cancel = false;
    {
        const std::lock_guard hold(lock_);
        const auto it = find_locked(id);
        if (it == items_.end()) return Change::unknown;
        if (running(it->state)) {
            // Goes once it has ended: the worker sees that it was removed.
            cancel = true;
            removed_running_ = id;
        } else {
            // The copy shares its stop state with the lookup's own source, so it still works after
            // the item is erased. A lookup that is under way finds the item gone and deletes what
            // it wrote.
            stop_lookup = it->stop_lookup;
            forget_info(*it);
            const bool was_unfinished = !finished(it->state);
            items_.erase(it);
            // Finished items are not in queue.json, so removing one leaves the file as it is.
            if (was_unfinished) persist_locked();
            publish_locked();
        }
    }
    // Outside the lock, because a stop runs the callbacks registered on it right here.
    // cancel_running() takes the lock itself.
    if (stop_lookup) stop_lookup->request_stop();
    if (cancel) (void)cancel_running();
    return Change::done;
}

// position counts over the whole list, finished items included, and placed tells where the item
// really went. Lookups and downloads both go by the order of items_, so a move changes what comes
// next, and saving it keeps the order over a restart.
DownloadQueue::Change DownloadQueue::move(const std::string& id, std::size_t position, std::size_t& placed) {
    const std::lock_guard hold(lock_);
    const auto it = find_locked(id);
    if (it == items_.end()) return Change::unknown;
    if (it->state != ItemState::queued) return Change::not_queued;
    QueueItem item = std::move(*it);
    items_.erase(it);
    // Queued items stand after every finished and running one.
    std::size_t first = 0;
    while (first < items_.size() && items_[first].state != ItemState::queued) ++first;
    std::size_t last = first;
    while (last < items_.size() && items_[last].state == ItemState::queued) ++last;
    // In a list of done, downloading, A, B, C, moving C to 0 leaves four items with first 2 and
    // last 4: it is placed at 2. Moving A to 99 places it at 4, the end. The bounds are counted
    // after the erase, so last is a valid place to insert.
    placed = std::clamp(position, first, last);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(placed), std::move(item));
    persist_locked();
    publish_locked();
    return Change::done;
}

// Three cases: a running job is cancelled; with none running but a /submit on its way, the cancel
// is kept for that request; otherwise there is nothing to cancel and the answer is false. Pressing
// cancel again adds nothing to the count while the first one still stands.
bool DownloadQueue::cancel_running() {
    std::shared_ptr<DownloadJob> job;
    {
        const std::lock_guard hold(lock_);
        job = running_job_;
        if (!job && arriving_ > 0) {
            // For the /submit that is arriving: its download never starts.
            if (!cancel_pending_) ++cancellations_;
            cancel_pending_ = true;
            return true;
        }
        if (!job) return false;
        // Counted before the stop, so that a preview that ends meanwhile sees it.
        if (!running_cancelled_) ++cancellations_;
        running_cancelled_ = true;
    }
    // Outside the lock: the stop runs the children's wake-ups right here.
    if (job->cancel()) return true;
    const std::lock_guard hold(lock_);
    // The flag belongs to whichever job is running. If this one has ended meanwhile, the next may
    // already have set it for itself, and it is left alone.
    if (job == running_job_) {
        // Past its point of no return: it ends as it would have.
        running_cancelled_ = false;
        --cancellations_;
    }
    return false;
}

// The caller keeps the two parts of the result for as long as each applies: the first until the
// request is handled, the second until its answer is written. The counts go down when the last
// copy of each is dropped, so they hold on an early return or an exception too.
DownloadQueue::Arrival DownloadQueue::arriving() {
    {
        const std::lock_guard hold(lock_);
        ++arriving_;
        ++answering_;
    }
    // The pointer is the queue itself and is not owned: the deleter only counts down. The queue
    // must therefore outlive both guards.
    std::shared_ptr<void> until_handled{this, [](DownloadQueue* queue) {
                                            const std::lock_guard hold(queue->lock_);
                                            // A pending cancel belongs to the requests that were arriving.
                                            if (--queue->arriving_ == 0) queue->cancel_pending_ = false;
                                        }};
    std::shared_ptr<void> until_answered{this, [](DownloadQueue* queue) {
                                             {
                                                 const std::lock_guard hold(queue->lock_);
                                                 --queue->answering_;
                                             }
                                             queue->changed_.notify_all();
                                         }};
    return {std::move(until_handled), std::move(until_answered)};
}

// The first half of the way out: no new lookup or download starts, what runs is stopped, and
// interrupted items are put back as queued for the next start. The threads stay alive, parked on
// closed_, until the destructor sets stopping_ and joins them.
void DownloadQueue::close_and_wait(std::chrono::milliseconds at_most) {
    std::shared_ptr<DownloadJob> job;
    std::vector<std::stop_source> lookups;
    {
        const std::lock_guard hold(lock_);
        closed_ = true;
        job = running_job_;
        // Counted here only if cancel_running() has not already counted this job.
        if (job && !running_cancelled_) ++cancellations_;
        running_cancelled_ = true;
        for (const auto& item : items_) {
            if (item.stop_lookup) lookups.push_back(*item.stop_lookup);
        }
    }
    if (job) (void)job->cancel();
    for (auto& lookup : lookups) lookup.request_stop();
    std::unique_lock hold(lock_);
    // Until the answers are written too: the page learns how it ended.
    changed_.wait_for(hold, at_most, [this] {
        const bool looking = std::any_of(items_.begin(), items_.end(), [](const QueueItem& item) {
            return item.lookup == QueueItem::Lookup::running;
        });
        // Three things are waited for: the worker has let go of its job, the answers are written
        // and no lookup is running. When at_most has passed the call returns all the same.
        return !running_job_ && answering_ == 0 && !looking;
    });
}

std::uint64_t DownloadQueue::cancellations() const {
    const std::lock_guard hold(lock_);
    return cancellations_;
}

ProgressRecord DownloadQueue::progress() const {
    std::shared_ptr<DownloadJob> job;
    {
        const std::lock_guard hold(lock_);
        // The snapshot is taken after the lock is released; the shared pointer keeps the job's
        // record alive even if the job ends in between.
        job = running_job_;
    }
    return job ? job->progress().snapshot() : ProgressRecord{};
}

// The items have the same form as in the events, so the page can treat both alike. The position is
// the index in the list, and the notice is null when start() had nothing to report.
std::string DownloadQueue::list_json() {
    const std::lock_guard hold(lock_);
    std::string out = "{\"items\": [";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += item_json(items_[i], i);
    }
    out += "], \"notice\": ";
    out += notice_ ? text::json_string(*notice_) : "null";
    return out + "}";
}

std::optional<std::string> DownloadQueue::notice() {
    const std::lock_guard hold(lock_);
    return notice_;
}

// seen is the number of the last event the stream has had, 0 for a new one, and is moved on here.
// With events waiting it returns at once, otherwise after a new one or after wait, then perhaps
// with nothing.
std::vector<std::string> DownloadQueue::events_after(std::uint64_t& seen, std::chrono::milliseconds wait) {
    std::unique_lock hold(lock_);
    std::vector<std::string> out;
    // With events 101 to 4196 kept, a stream that has seen 100 still finds its next one. One that
    // has seen only 99 misses number 100 and starts over with the whole list.
    const bool behind = seen == 0 || (!events_.empty() && events_.front().first > seen + 1);
    if (behind) {
        // A new stream (or one that fell too far behind) first gets every item.
        for (std::size_t i = 0; i < items_.size(); ++i) out.push_back("data: " + item_json(items_[i], i) + "\n\n");
        // The items just written already show what the events up to this number said, so the
        // stream goes on behind it.
        seen = sequence_;
        return out;
    }
    if (sequence_ <= seen) {
        changed_.wait_for(hold, wait, [&] { return sequence_ > seen; });
        // Percent changes held back by the gap go out once it has passed.
        publish_locked();
    }
    for (const auto& [number, event] : events_) {
        if (number > seen) out.push_back(event);
    }
    seen = sequence_;
    return out;
}

// Writes the whole list, in queue order and without finished items. It is called when items come,
// go, move, start or end, not for progress: a converting item may still be saved as downloading,
// which start() treats the same. A failed write is passed over and the queue goes on from memory.
void DownloadQueue::persist_locked() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items_) {
        if (!finished(item.state)) list.push_back(saved_item(item));
    }
    (void)write_file_atomically(folder_ / QUEUE_FILE, nlohmann::json{{"items", list}}.dump());
}

// Finds out for itself what changed, by comparing each item's JSON with the one last sent. Callers
// change items_ freely and call this once at the end; a call with no change emits nothing and
// wakes no one.
void DownloadQueue::publish_locked() {
    const auto now = std::chrono::steady_clock::now();
    const auto emit = [&](std::string data) {
        events_.emplace_back(++sequence_, "data: " + std::move(data) + "\n\n");
        // The oldest event goes first. A stream that still needed it notices from the number now
        // at the front.
        if (events_.size() > EVENTS_KEPT) events_.pop_front();
    };
    const std::uint64_t before = sequence_;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QueueItem& item = items_[i];
        std::string json = item_json(item, i);
        // A new item gets an empty entry here, and the empty JSON keeps its first event from being
        // taken for mere progress and held back.
        auto& last = published_[item.id];
        if (last.json == json) continue;
        std::string without_progress = item_json_parts(item, i, false);
        const bool progress_only = !last.json.empty() && without_progress == last.without_progress;
        if (progress_only) {
            // The entry is left as it was, so the difference is still there at the next call. If
            // 41 percent was sent and 42 and 43 come too soon, the next call after the gap sends
            // whatever the figure is by then. A change of state, title or position does not wait.
            if (now - last.progress_at < PROGRESS_EVENT_GAP) continue;  // too soon after the last one
            last.progress_at = now;
        }
        last.json = json;
        last.without_progress = std::move(without_progress);
        emit(std::move(json));
    }
    for (auto it = published_.begin(); it != published_.end();) {
        // An id that was published but is no longer in the list has been removed. The page is told
        // once, and the entry goes with it.
        if (find_locked(it->first) == items_.end()) {
            emit(text::JsonObjectWriter().string("id", it->first).boolean("removed", true).str());
            it = published_.erase(it);
        } else {
            ++it;
        }
    }
    if (sequence_ != before) changed_.notify_all();
}

// The observer of the running job's progress record, set in work(). It takes lock_, so the record
// must not be changed by code that already holds it.
void DownloadQueue::on_progress() {
    const std::lock_guard hold(lock_);
    // finish_item() clears both, so a report that comes in after the end is dropped and cannot set
    // a finished item back to downloading.
    if (!running_ || !running_job_) return;
    const ProgressRecord record = running_job_->progress().snapshot();
    // An idle record says nothing about the download; taking it over would wipe the downloading
    // status that work() has set.
    if (record.status == "idle") return;
    const auto it = find_locked(*running_);
    if (it == items_.end()) return;
    it->progress = record;
    if (record.status == "converting") {
        it->state = ItemState::converting;
    } else if (record.status == "processing") {
        it->state = ItemState::processing;
    } else {
        it->state = ItemState::downloading;
    }
    publish_locked();
}

// The path without an ending: the users of the file add ".info.json" themselves, while
// look_up_item() is given the bare stem.
fs::path DownloadQueue::info_stem(const std::string& id) const { return folder_ / INFO_FOLDER / id; }

// Goes by the id and not by info_json, so it also removes what a stopped lookup left behind. A
// file that is not there is no error. Clearing info_json is left to the caller.
void DownloadQueue::forget_info(const QueueItem& item) {
    std::error_code ec;
    fs::remove(info_stem(item.id).concat(".info.json"), ec);
}

// Looks items up one at a time, front to back. The lock is held to pick an item and to store the
// result but not during the lookup itself, so the list stays usable meanwhile.
void DownloadQueue::look_up() {
    for (;;) {
        std::string id, url;
        std::stop_source stop_this;
        {
            std::unique_lock hold(lock_);
            const auto next = [&] {
                return std::find_if(items_.begin(), items_.end(), [](const QueueItem& item) {
                    return item.state == ItemState::queued && item.lookup == QueueItem::Lookup::waiting;
                });
            };
            // closed_ only parks the thread; stopping_ ends it. An item that lost its lookup to
            // the closing is therefore not picked up again in this run.
            wake_.wait(hold, [&] { return stopping_ || (!closed_ && next() != items_.end()); });
            if (stopping_) return;
            const auto it = next();
            // Marked in the same locked section that chose it: from here on the worker waits for
            // the result, and the stop source in the item lets remove() and the way out end the
            // lookup.
            it->lookup = QueueItem::Lookup::running;
            it->stop_lookup = stop_this;
            id = it->id;
            url = it->form.url;
        }
        std::error_code ec;
        fs::create_directories(folder_ / INFO_FOLDER, ec);
        const ItemLookup found = look_up_item(tools_, url, info_stem(id), stop_this.get_token());
        {
            const std::lock_guard hold(lock_);
            const auto it = find_locked(id);
            if (it == items_.end()) {
                // Removed meanwhile: what it wrote goes too.
                std::error_code gone;
                fs::remove(info_stem(id).concat(".info.json"), gone);
            } else if (closed_ && !found.ok) {
                // Stopped by the way out: looked up again at the next start.
                it->lookup = QueueItem::Lookup::waiting;
                it->stop_lookup.reset();
                forget_info(*it);
            } else {
                // Over also when the lookup failed. The worker then downloads without the kept
                // information and the item keeps its link as title; left at running, it would hold
                // up the queue for good.
                it->lookup = QueueItem::Lookup::over;
                it->stop_lookup.reset();
                if (found.ok) {
                    if (!found.title.empty()) it->title = found.title;
                    it->thumbnail = found.thumbnail;
                    it->info_json = found.info_json;
                }
                // Saved so that the title and thumbnail are there after a restart without another
                // lookup.
                persist_locked();
                publish_locked();
            }
        }
        // The worker may be waiting for just this lookup, and close_and_wait() for there to be
        // none.
        wake_.notify_all();
        changed_.notify_all();
    }
}

void DownloadQueue::work() {
    // What a killed run left where the saved downloads go; the remembered
    // folder is swept at start-up as well.
    for (const fs::path& folder : sweep_folders_) WorkFolder::sweep_stale(folder);
    auto& gate = tools_.work_gate();
    for (;;) {
        std::string id;
        SubmitForm form;
        std::optional<fs::path> info_json;
        std::string title;
        bool cancelled_on_arrival = false;
        // Made outside the lock: its observer takes it.
        const auto job = std::make_shared<DownloadJob>();
        // Reset before the observer is attached, so that the reset is not reported as progress.
        job->progress().reset();
        job->progress().set_observer([this] { on_progress(); });
        {
            std::unique_lock hold(lock_);
            const auto next = [&] {
                return std::find_if(items_.begin(), items_.end(),
                                    [](const QueueItem& item) { return item.state == ItemState::queued; });
            };
            // The next item's lookup is waited for: the download then reads
            // the site no second time. Lookups go in the queue's order, so
            // it is the one under way or the next to start.
            const auto ready = [&] {
                const auto it = next();
                return it != items_.end() && it->lookup != QueueItem::Lookup::running &&
                       it->lookup != QueueItem::Lookup::waiting;
            };
            // Only the first queued item counts: if its lookup is not over, a later one that is
            // ready does not overtake it.
            wake_.wait(hold, [&] { return stopping_ || (!closed_ && ready()); });
            if (stopping_) return;
            if (!gate_taken_for_alone_) {
                const tools::Work holder = gate.begin(tools::Work::download);
                if (holder != tools::Work::none) {
                    // A tool is being fetched: the queue waits for it.
                    wake_.wait_for(hold, GATE_RETRY, [&] { return stopping_; });
                    // Chosen again from the start, so an item moved or removed during the pause is
                    // taken into account. The wait releases the lock, and only stopping_ cuts it
                    // short.
                    continue;
                }
            }
            // A cancel that came after /submit handed its item over and
            // before it started here counted for that request: the
            // download does not start.
            cancelled_on_arrival = gate_taken_for_alone_ && cancel_pending_;
            if (cancelled_on_arrival) cancel_pending_ = false;
            // Used up: for the item after this one the worker takes the gate itself.
            gate_taken_for_alone_ = false;
            const auto it = next();
            it->state = ItemState::downloading;
            // Set by hand so that the page shows the start before yt-dlp has reported anything.
            it->progress = ProgressRecord{};
            it->progress.status = "downloading";
            id = it->id;
            form = it->form;
            title = it->title;
            // Checked once more, since an item may have waited long behind others after its
            // lookup. If the information is too old by now, yt-dlp reads the page itself.
            if (it->info_json && fresh(*it->info_json)) info_json = it->info_json;
            running_ = id;
            running_job_ = job;
            running_cancelled_ = false;
            // With the item saved as downloading, a program that is killed now puts it first at
            // the next start.
            persist_locked();
            publish_locked();
        }
        if (activity_) activity_->download_started();
        DownloadOutcome outcome = cancelled();
        if (!cancelled_on_arrival) {
            try {
                outcome = download(tools_, form, platform::path_from_utf8(form.save_path), info_json, *job);
            } catch (const std::exception& failure) {
                // An exception that left the thread would end the whole program, so it becomes the
                // item's failure. finish() decides between the two endings: if a cancel came
                // first, the item counts as cancelled whatever was thrown.
                outcome = job->finish() ? DownloadOutcome{DownloadOutcome::State::failed, {}, failure.what(), {}, false}
                                        : cancelled();
            }
        }
        job->progress().set_observer({});
        // Freed before finish_item() wakes those who wait, so a caller that sees the outcome does
        // not find the gate still held by this download.
        gate.end();
        finish_item(id, outcome);
        // After finish_item(), so that the item has left the running state when the queue is
        // checked for being empty.
        if (activity_) activity_->download_ended(ended_download(title, form, outcome));
    }
}

// What the activity observer is told of a download. It takes lock_ itself for the last part, so it
// must not be called with the lock held.
FinishedDownload DownloadQueue::ended_download(const std::string& title, const SubmitForm& form,
                                               const DownloadOutcome& outcome) {
    FinishedDownload ended;
    // yt-dlp's title is used only where the item still went by its link when it started; a title
    // from the lookup is kept.
    ended.title = !outcome.title.empty() && title == form.url ? outcome.title : title;
    ended.state = outcome.state == DownloadOutcome::State::done     ? ItemState::done
                  : outcome.state == DownloadOutcome::State::failed ? ItemState::failed
                                                                    : ItemState::cancelled;
    ended.error = outcome.described ? shown_failure(outcome.message).error : outcome.message;
    ended.file = outcome.file;
    ended.folder = platform::path_from_utf8(form.save_path);
    const std::lock_guard hold(lock_);
    // On the way out nothing more starts: the queue is as good as idle.
    ended.queue_empty = closed_ || std::none_of(items_.begin(), items_.end(), [](const QueueItem& item) {
                            // Queued items are enough to ask about: there is one worker, and the
                            // download it ran has just ended.
                            return item.state == ItemState::queued;
                        });
    return ended;
}

// Takes the job off the queue's books and settles the item in one locked section, in one of two
// ways: back to queued when the way out interrupted it, or finished, recorded and, if asked for,
// removed.
void DownloadQueue::finish_item(const std::string& id, const DownloadOutcome& outcome) {
    {
        const std::lock_guard hold(lock_);
        running_.reset();
        running_job_.reset();
        const auto it = find_locked(id);
        if (it == items_.end()) {
            // Told all the same, since close_and_wait() waits for running_job_ to be empty.
            changed_.notify_all();
            return;
        }
        // Stored before the two ways part: run_alone() waits for it and must get its answer even
        // when the item goes back to queued.
        it->outcome = outcome;
        // Only a cancelled item starts over; one that was done or had failed by then keeps its
        // result. One that the user removed is left out, or it would be back at the next start.
        if (closed_ && outcome.state == DownloadOutcome::State::cancelled && removed_running_ != id) {
            // Ended by the way out: it starts over, first, at the next start.
            it->state = ItemState::queued;
            it->progress = ProgressRecord{};
            forget_info(*it);
            it->info_json.reset();
            persist_locked();
            publish_locked();
            changed_.notify_all();
            return;
        }
        it->state = outcome.state == DownloadOutcome::State::done     ? ItemState::done
                    : outcome.state == DownloadOutcome::State::failed ? ItemState::failed
                                                                      : ItemState::cancelled;
        if (outcome.state == DownloadOutcome::State::done) {
            it->progress.percent = {100, true};
            it->file = outcome.file;
            std::error_code ec;
            const auto size = fs::file_size(outcome.file, ec);
            // If the size cannot be read it stays unset and the page gets null; the download is
            // done regardless.
            if (!ec) it->size = size;
            if (!outcome.title.empty() && it->title == it->form.url) it->title = outcome.title;
        } else {
            // The message is kept as it came. shown_failure_of() puts it in plain words each time
            // it is shown, and needs the original for the details.
            it->error = outcome.message;
        }
        forget_info(*it);
        it->info_json.reset();
        // In the history by the time the list shows it finished (the
        // history's lock is only ever taken inside this one or alone).
        const ShownFailure failure = shown_failure_of(*it);
        history_.record({it->id, it->title, it->form.url, it->form.format, it->form.quality,
                         it->file.empty() ? std::string() : platform::path_to_utf8(it->file), it->size,
                         now_seconds(), item_state_name(it->state), failure.error, failure.details,
                         std::string(failure_action_name(failure.action))});
        // Removed while it ran: it goes now that it has ended.
        if (removed_running_ == id) {
            // After the history has its record: a removed download disappears from the list but
            // not from the history. it is invalid from here on.
            items_.erase(it);
            removed_running_.reset();
        }
        persist_locked();
        publish_locked();
    }
    changed_.notify_all();
    wake_.notify_all();
}

// --- Routes ---

namespace {

void send_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

std::string error_json(const std::string& message) { return text::JsonObjectWriter().string("error", message).str(); }

constexpr const char* NO_SUCH_ITEM = "There is no such item in the queue.";

}  // namespace

// Answers 200 in either case; the flag tells whether there was something to cancel.
void cancel(const httplib::Request&, httplib::Response& response, DownloadQueue& queue) {
    send_json(response, 200, text::JsonObjectWriter().boolean("cancelled", queue.cancel_running()).str());
}

void get_queue(const httplib::Request&, httplib::Response& response, DownloadQueue& queue) {
    send_json(response, 200, queue.list_json());
}

// The checks run from cheap to costly, and the folder is remembered only after it could be made,
// so a refused request does not change the settings. A download that is already waiting is no
// error: the reply carries the id and position it has.
void post_queue(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    SubmitForm form = read_submit_form(request);
    if (form.url.empty()) {
        send_json(response, 400, error_json("Enter the link of a video first."));
        return;
    }
    if (const auto refusal = not_a_link_refusal(form.url); !refusal.empty()) {
        send_json(response, 400, error_json(std::string(refusal)));
        return;
    }
    const fs::path folder = destination_folder(form);
    if (const std::string refusal = save_folder_refusal(folder); !refusal.empty()) {
        send_json(response, 400, error_json(refusal));
        return;
    }
    // The form gets the absolute folder before it is queued, so that the same folder written in
    // two ways is compared as one where destination_folder() gives one path for both.
    form.save_path = platform::path_to_utf8(folder);
    settings::save_new_default_folder(form.save_path);
    const auto added = queue.add(form);
    send_json(response, 200,
              text::JsonObjectWriter()
                  .string("id", added.id)
                  .integer("position", static_cast<std::int64_t>(added.position))
                  .str());
}

void queue_remove(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    // A missing id becomes an empty one, which matches no item and ends in the 404.
    const std::string id = text::FormFields::from_request(request).get_or("id", "");
    if (queue.remove(id) == DownloadQueue::Change::unknown) {
        send_json(response, 404, error_json(NO_SUCH_ITEM));
        return;
    }
    send_json(response, 200, text::JsonObjectWriter().boolean("removed", true).str());
}

void queue_move(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    const auto form = text::FormFields::from_request(request);
    const std::string id = form.get_or("id", "");
    const std::string position_text(text::trim(form.get_or("position", "")));
    std::size_t position = 0;
    const auto [end, error] =
        std::from_chars(position_text.data(), position_text.data() + position_text.size(), position);
    // The whole text must be the number: "3x" stops at the x, "-1" is refused because the type is
    // unsigned, and a number too large for it comes back as an error. A position beyond the end is
    // no mistake; move() brings it into range.
    if (position_text.empty() || error != std::errc() || end != position_text.data() + position_text.size()) {
        send_json(response, 400, error_json("The position must be a whole number from 0."));
        return;
    }
    std::size_t placed = 0;
    switch (queue.move(id, position, placed)) {
    case DownloadQueue::Change::unknown: send_json(response, 404, error_json(NO_SUCH_ITEM)); return;
    case DownloadQueue::Change::not_queued:
        send_json(response, 409, error_json("Only a download that is still waiting can be moved."));
        return;
    case DownloadQueue::Change::done: break;
    }
    // The position is the one the item really got, which can differ from the one asked for.
    send_json(response, 200,
              text::JsonObjectWriter().string("id", id).integer("position", static_cast<std::int64_t>(placed)).str());
}

// Server-sent events: httplib calls the provider again and again for as long as it returns true.
// Its state is in shared pointers because the provider outlives this function; the queue is held
// by reference and must outlive the stream.
void queue_stream(const httplib::Request&, httplib::Response& response, DownloadQueue& queue) {
    auto seen = std::make_shared<std::uint64_t>(0);
    auto quiet_since = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    response.set_chunked_content_provider(
        "text/event-stream; charset=utf-8", [&queue, seen, quiet_since](std::size_t, httplib::DataSink& sink) {
            // Waits up to the gap, which also sets the pace at which held-back percent changes are
            // released. seen starts at 0, so the first call brings the whole list.
            const auto events = queue.events_after(*seen, PROGRESS_EVENT_GAP);
            for (const auto& event : events) {
                if (!sink.write(event.data(), event.size())) return false;  // the client has gone
            }
            const auto now = std::chrono::steady_clock::now();
            if (!events.empty()) {
                *quiet_since = now;
            } else if (now - *quiet_since > std::chrono::seconds(15)) {
                // A comment now and then: a client that has gone is noticed.
                static constexpr char ping[] = ":\n\n";
                // The size leaves out the closing zero byte, so three bytes are sent. A line that
                // begins with a colon is a comment in this format, and the page gets no event from
                // it.
                if (!sink.write(ping, sizeof ping - 1)) return false;
                *quiet_since = now;
            }
            return true;
        });
}

}  // namespace orvane::download

/*
 * Fills in what the page of each queued item says, one item at a time on one background thread.
 * The thread picks an item and marks it running under the state's lock, lets the lock go while
 * yt-dlp works, then takes it again, finds the item by id and stores the result. Waking the others
 * afterwards lets the scheduler start a download that was waiting for this lookup. Kept files
 * should be adopted before the thread starts, or items with fresh information could be looked up
 * again.
 */
#include "download/jobs/queue_lookups.h"

#include <algorithm>

#include "download/ytdlp/lookup.h"
#include "platform/paths.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// A file written 59 minutes ago passes, one of exactly 60 does not. A missing or unreadable file
// counts as stale, so the caller falls back to reading the site.
bool fresh(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return false;
    const auto age = fs::file_time_type::clock::now() - written;
    return age < INFO_FRESH_FOR;
}

}  // namespace

void QueueLookups::adopt_kept_locked() {
    auto& items = state_.list.items();
    for (auto& item : items) {
        const fs::path info = info_stem(item.id).concat(".info.json");
        if (platform::is_file(info) && fresh(info)) {
            item.info_json = info;
            // run() picks waiting items only, so this one is skipped and its download need not
            // wait.
            item.lookup = QueueItem::Lookup::over;
        }
    }
    // Kept information that no item needs any more.
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(state_.folder / INFO_FOLDER, ec)) {
        const std::string name = platform::path_to_utf8(entry.path().filename());
        const bool needed = std::any_of(items.begin(), items.end(), [&](const QueueItem& item) {
            // A matching id is not enough: a file whose item holds no info_json goes too, such as
            // one too old to be taken above.
            return item.info_json && name == item.id + ".info.json";
        });
        if (!needed) fs::remove(entry.path(), ec);
    }
}

void QueueLookups::start() {
    thread_ = std::thread([this] { run(); });
}

void QueueLookups::join() {
    if (thread_.joinable()) thread_.join();
}

// Copies of a stop_source share one stop state, so the caller can request the stop after letting
// the lock go and still reach the lookup.
std::vector<std::stop_source> QueueLookups::stops_locked() const {
    std::vector<std::stop_source> stops;
    for (const auto& item : state_.list.items()) {
        if (item.stop_lookup) stops.push_back(*item.stop_lookup);
    }
    return stops;
}

bool QueueLookups::looking_locked() const {
    const auto& items = state_.list.items();
    return std::any_of(items.begin(), items.end(),
                       [](const QueueItem& item) { return item.lookup == QueueItem::Lookup::running; });
}

std::optional<fs::path> QueueLookups::fresh_info(const QueueItem& item) {
    // The age is tested again at the time of use, since an item can wait in the queue past the
    // hour.
    if (item.info_json && fresh(*item.info_json)) return item.info_json;
    return std::nullopt;
}

fs::path QueueLookups::info_stem(const std::string& id) const { return state_.folder / INFO_FOLDER / id; }

void QueueLookups::forget(const QueueItem& item) const {
    std::error_code ec;
    fs::remove(info_stem(item.id).concat(".info.json"), ec);
}

void QueueLookups::run() {
    auto& list = state_.list;
    for (;;) {
        std::string id, url;
        // New for each round, because a requested stop cannot be taken back.
        std::stop_source stop_this;
        {
            std::unique_lock hold(state_.lock);
            const auto next = [&] {
                return std::find_if(list.items().begin(), list.items().end(), [](const QueueItem& item) {
                    return item.state == ItemState::queued && item.lookup == QueueItem::Lookup::waiting;
                });
            };
            state_.wake.wait(hold,
                             [&] { return state_.stopping || (!state_.closed && next() != list.items().end()); });
            if (state_.stopping) return;
            const auto it = next();
            it->lookup = QueueItem::Lookup::running;
            it->stop_lookup = stop_this;
            // Copied because the item may be moved or removed once the lock is released.
            id = it->id;
            url = it->form.url;
        }
        std::error_code ec;
        fs::create_directories(state_.folder / INFO_FOLDER, ec);
        const ItemLookup found = look_up_item(tools_, url, info_stem(id), stop_this.get_token());
        {
            const std::lock_guard hold(state_.lock);
            const auto it = list.find(id);
            if (!list.has(it)) {
                // Removed meanwhile: what it wrote goes too.
                std::error_code gone;
                fs::remove(info_stem(id).concat(".info.json"), gone);
            } else if (state_.closed && !found.ok) {
                // Stopped by the way out: looked up again at the next start.
                it->lookup = QueueItem::Lookup::waiting;
                it->stop_lookup.reset();
                // A file left here could pass as fresh at the next start and be adopted in place
                // of a new lookup.
                forget(*it);
            } else {
                // A failed lookup is over as well: the download then starts without kept
                // information instead of being held up.
                it->lookup = QueueItem::Lookup::over;
                it->stop_lookup.reset();
                if (found.ok) {
                    if (!found.title.empty()) it->title = found.title;
                    it->thumbnail = found.thumbnail;
                    it->info_json = found.info_json;
                }
                state_.save_and_publish_locked();
            }
        }
        state_.wake.notify_all();
        state_.changed.notify_all();
    }
}

}  // namespace orvane::download

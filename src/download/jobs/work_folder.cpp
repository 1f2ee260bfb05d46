#include "download/jobs/work_folder.h"

#include <chrono>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/paths.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// Hidden on Linux; the name says whose it is wherever it is seen.
constexpr const char* FOLDER_PREFIX = ".orvane-download-";
constexpr std::size_t SUFFIX_LENGTH = 24;
constexpr int NAME_ATTEMPTS = 16;
// The lock file in every work folder, and what it holds once complete.
constexpr const char* LOCK_NAME = "orvane.lock";
constexpr const char* LOCK_CONTENT = "Orvane download folder\n";
// What a folder kept for the user is called in the destination.
constexpr const char* KEPT_STEM = "Orvane kept download";

// How long a removal that meets a file still held open is tried again.
constexpr auto REMOVE_PATIENCE = std::chrono::seconds(3);
constexpr auto REMOVE_RETRY = std::chrono::milliseconds(50);

std::string random_suffix() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string suffix;
    for (std::size_t i = 0; i < SUFFIX_LENGTH / 8; ++i) {
        const auto bits = random();
        for (int shift = 0; shift < 32; shift += 4) suffix += hex[(bits >> shift) & 15u];
    }
    return suffix;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A name create() gives: the prefix and SUFFIX_LENGTH lower-case hex digits.
bool is_work_folder_name(std::string_view name) {
    const std::string_view prefix = FOLDER_PREFIX;
    if (!name.starts_with(prefix) || name.size() != prefix.size() + SUFFIX_LENGTH) return false;
    for (const char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

WorkFolder::WorkFolder(fs::path destination) : destination_(std::move(destination)) {}

std::optional<std::string> WorkFolder::create() {
    // The folders missing on the way are made here, and later removed again
    // if nothing else was put into them.
    fs::path missing;
    for (fs::path p = destination_; !p.empty() && !path_exists(p); p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path()) break;
    }
    if (const auto error = platform::make_folders(destination_)) {
        return "Could not make the folder " + platform::path_to_utf8(destination_) + ": " + *error;
    }
    first_made_ = missing;
    std::error_code ec;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const fs::path candidate = destination_ / (FOLDER_PREFIX + random_suffix());
        // Made here or not at all: an existing folder of that name is not ours.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            platform::set_folder_hidden(path_, true);
            lock_ = platform::create_held_lock(path_ / LOCK_NAME, LOCK_CONTENT);
            if (lock_) return std::nullopt;
            (void)discard();
            return "Could not make a working folder in " + platform::path_to_utf8(destination_) +
                   ": its lock file cannot be written";
        }
        if (ec) break;
    }
    const std::string why = ec ? ec.message() : "no free name";
    (void)discard();
    return "Could not make a working folder in " + platform::path_to_utf8(destination_) + ": " + why;
}

PlacedFile WorkFolder::move_out(const fs::path& file, std::string_view stem, std::string_view ext,
                                const BeforeMove& before_move) const {
    return move_to_free_name(file, destination_, stem, ext, before_move);
}

fs::path WorkFolder::keep_for_the_user() {
    if (kept_ || path_.empty()) return path_;
    kept_ = true;
    lock_.reset();
    std::error_code ec;
    fs::remove(path_ / LOCK_NAME, ec);
    const PlacedFile placed = move_to_free_name(path_, destination_, KEPT_STEM, "");
    if (!placed.path.empty()) {
        path_ = placed.path;
        platform::set_folder_hidden(path_, false);  // for the user to find
    }
    return path_;
}

void WorkFolder::sweep_stale(const fs::path& destination) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(destination, ec)) {
        std::error_code entry_ec;
        // Only real folders of our own naming: never one reached by a link.
        if (!is_work_folder_name(platform::path_to_utf8(entry.path().filename())) ||
            !entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) {
            continue;
        }
        if (!platform::lock_file_is_free(entry.path() / LOCK_NAME, LOCK_CONTENT)) continue;
        fs::remove_all(entry.path(), entry_ec);
    }
}

bool WorkFolder::discard() {
    if (kept_) return false;
    bool removed = true;
    // Windows removes no file that is held open.
    lock_.reset();
    if (!path_.empty()) {
        const auto give_up = std::chrono::steady_clock::now() + REMOVE_PATIENCE;
        for (;;) {
            std::error_code ec;
            fs::remove_all(path_, ec);
            if (!path_exists(path_) || std::chrono::steady_clock::now() >= give_up) break;
            std::this_thread::sleep_for(REMOVE_RETRY);
        }
        removed = !path_exists(path_);
        if (removed) path_.clear();
    }
    if (!first_made_.empty()) {
        // Only empty folders go: whatever else landed in them stays.
        for (fs::path p = destination_;; p = p.parent_path()) {
            std::error_code ec;
            if (!fs::remove(p, ec) || p == first_made_ || p == p.parent_path()) break;
        }
        first_made_.clear();
    }
    return removed;
}

}  // namespace orvane::download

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
constexpr int NAME_ATTEMPTS = 16;

// How long a removal that meets a file still held open is tried again.
constexpr auto REMOVE_PATIENCE = std::chrono::seconds(3);
constexpr auto REMOVE_RETRY = std::chrono::milliseconds(50);

std::string random_suffix() {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 3; ++i) {
        const auto bits = random();
        for (int shift = 0; shift < 32; shift += 4) suffix += hex[(bits >> shift) & 15u];
    }
    return suffix;
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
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
    std::error_code ec;
    fs::create_directories(destination_, ec);
    if (ec) {
        return "Could not make the folder " + platform::path_to_utf8(destination_) + ": " + ec.message();
    }
    first_made_ = missing;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const fs::path candidate = destination_ / (FOLDER_PREFIX + random_suffix());
        // Made here or not at all: an existing folder of that name is not ours.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return std::nullopt;
        }
        if (ec) break;
    }
    const std::string why = ec ? ec.message() : "no free name";
    (void)discard();
    return "Could not make a working folder in " + platform::path_to_utf8(destination_) + ": " + why;
}

std::optional<std::string> WorkFolder::move_out(const fs::path& file, const fs::path& target) const {
    std::error_code ec;
    fs::rename(file, target, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

bool WorkFolder::discard() {
    if (kept_) return false;
    bool removed = true;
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

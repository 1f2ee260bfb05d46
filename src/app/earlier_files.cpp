#include "app/earlier_files.h"

#include <system_error>
#include <vector>

#include "download/jobs/history.h"
#include "download/jobs/queue.h"
#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::optional<std::string> bring_earlier_files(const fs::path& working_folder, const settings::DataPlaces& places) {
    struct Earlier {
        fs::path from;
        fs::path to;
    };
    const std::vector<Earlier> files = {
        {working_folder / settings::CONFIG_FILE, places.config_file()},
        {working_folder / download::QUEUE_FILE, places.state_folder / download::QUEUE_FILE},
        {working_folder / download::HISTORY_FILE, places.state_folder / download::HISTORY_FILE},
        {working_folder / download::INFO_FOLDER, places.state_folder / download::INFO_FOLDER},
    };
    // Once the user's folders hold anything of their own, the working
    // folder is no longer looked at: a later start from there must not
    // bring an old queue back.
    for (const Earlier& file : files) {
        if (is_there(file.to)) return std::nullopt;
    }
    std::vector<const Earlier*> found;
    for (const Earlier& file : files) {
        // Started from the folder the files live in anyway.
        if (same_folder(file.from.parent_path(), file.to.parent_path())) return std::nullopt;
        if (is_there(file.from)) found.push_back(&file);
    }
    if (found.empty()) return std::nullopt;

    std::string failed;
    for (const Earlier* file : found) {
        std::error_code ec;
        fs::create_directories(file->to.parent_path(), ec);
        if (!ec) {
            fs::copy(file->from, file->to, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
        }
        if (ec) {
            failed += (failed.empty() ? "" : ", ") + platform::path_to_utf8(file->from.filename()) + " (" +
                      settings::error_words(ec) + ")";
        }
    }
    const std::string from = platform::path_to_utf8(working_folder);
    std::string where = platform::path_to_utf8(places.config_folder);
    if (!same_folder(places.config_folder, places.state_folder)) {
        where += " and " + platform::path_to_utf8(places.state_folder);
    }
    if (!failed.empty()) {
        return "Orvane now keeps its settings, queue and history in " + where + ", but could not copy these earlier files from " +
               from + ": " + failed + ". They are still in " + from + ".";
    }
    return "Orvane now keeps its settings, queue and history in " + where + ". The earlier files in " + from +
           " were copied there and left as they were.";
}

}  // namespace orvane::app

#include "settings/data_places.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::settings {

namespace fs = std::filesystem;

namespace {

// The preview image's name, wherever it is kept.
constexpr const char* PREVIEW_THUMB = "download_preview_temp.jpg";

DataPlaces& places() {
    static DataPlaces chosen = DataPlaces::in_folder(".");
    return chosen;
}

// Whether a file can be made in `folder`: a folder that exists but cannot
// be written would otherwise go unnoticed until the first change is lost.
std::error_code write_probe(const fs::path& folder) {
    const fs::path probe = folder / ".orvane-write-probe";
    std::error_code ec;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) ec = std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    return ec;
}

}  // namespace

DataPlaces DataPlaces::per_user() {
    return {Kind::per_user, platform::user_config_folder(), platform::user_state_folder(),
            platform::user_cache_folder()};
}

DataPlaces DataPlaces::in_folder(const fs::path& folder) { return {Kind::data_dir, folder, folder, folder}; }

fs::path DataPlaces::config_file() const { return config_folder / CONFIG_FILE; }

fs::path DataPlaces::preview_file() const { return cache_folder / PREVIEW_THUMB; }

DataPlaces choose_data_places(const fs::path& data_dir, const fs::path& executable_folder) {
    if (!data_dir.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(data_dir, ec);
        return DataPlaces::in_folder(ec ? data_dir : absolute);
    }
    if (platform::is_file(executable_folder / PORTABLE_MARKER)) {
        DataPlaces places = DataPlaces::in_folder(executable_folder);
        places.kind = DataPlaces::Kind::portable;
        return places;
    }
    return DataPlaces::per_user();
}

void use_data_places(DataPlaces chosen) { places() = std::move(chosen); }

const DataPlaces& data_places() { return places(); }

std::string error_words(const std::error_code& error) {
    std::string words = error.message();
    while (!words.empty() && (words.back() == '.' || words.back() == '\r' || words.back() == '\n' ||
                              words.back() == ' ')) {
        words.pop_back();
    }
    return words;
}

std::vector<FolderProblem> make_folders(const DataPlaces& chosen) {
    // What each folder holds, in the words of the notice; a folder that
    // holds several is named once.
    struct Kept {
        fs::path folder;
        std::string holds;
    };
    std::vector<Kept> folders{{chosen.config_folder, "its settings"}};
    if (chosen.state_folder == chosen.config_folder) {
        folders[0].holds = "its settings, the queue and the history";
    } else {
        folders.push_back({chosen.state_folder, "the queue and the history"});
    }
    if (chosen.cache_folder != chosen.config_folder && chosen.cache_folder != chosen.state_folder) {
        folders.push_back({chosen.cache_folder, "the preview image"});
    }

    std::vector<FolderProblem> problems;
    for (const auto& [folder, holds] : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
        if (!ec) ec = write_probe(folder);
        if (!ec) continue;
        problems.push_back({folder, "Orvane cannot keep " + holds + " in " + platform::path_to_utf8(folder) +
                                        ": " + error_words(ec) + "."});
    }
    return problems;
}

}  // namespace orvane::settings

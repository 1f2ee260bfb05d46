#pragma once
// Where Orvane keeps the files of its own state: the one place that decides
// the folder of each. The settings file goes in the config folder, the
// queue, the history and the queue's kept information in the state folder,
// the preview image in the cache folder; each owner names its own file in
// it. The tools folder, the downloads' work folders and the lock files are
// not among them: they keep their own places.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::settings {

struct DataPlaces {
    // The user's own folders, a portable copy's own folder, --data-dir.
    enum class Kind { per_user, portable, data_dir };
    Kind kind = Kind::data_dir;
    std::filesystem::path config_folder;
    std::filesystem::path state_folder;
    std::filesystem::path cache_folder;

    // The user's own folders, by this platform's rule.
    static DataPlaces per_user();
    // Everything in one folder: portable use, --data-dir, tests.
    static DataPlaces in_folder(const std::filesystem::path& folder);

    [[nodiscard]] std::filesystem::path config_file() const;
    [[nodiscard]] std::filesystem::path preview_file() const;
};

// A file of this name beside the executable keeps everything there.
inline constexpr const char* PORTABLE_MARKER = "portable";

// Per user, unless `data_dir` is given (it wins) or `executable_folder`
// holds the portable marker. A relative `data_dir` counts from the working
// folder.
DataPlaces choose_data_places(const std::filesystem::path& data_dir,
                              const std::filesystem::path& executable_folder);

// Set once at start, before any thread reads them; until then everything is
// in the working folder.
void use_data_places(DataPlaces places);
const DataPlaces& data_places();

// A folder that could not be made, in words: "Orvane cannot keep its
// settings in <folder>: <reason>."
struct FolderProblem {
    std::filesystem::path folder;
    std::string message;
};

// The system's words for `error`, without a closing full stop or line end
// (Windows' messages carry both).
std::string error_words(const std::error_code& error);

// Makes each folder of `places` that is missing; one problem per folder
// that is not there afterwards (or is no folder).
std::vector<FolderProblem> make_folders(const DataPlaces& places);

}  // namespace orvane::settings

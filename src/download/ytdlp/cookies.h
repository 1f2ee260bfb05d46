#pragma once
// Sign-in cookies for yt-dlp, from the "cookies_from" setting: a browser's
// own store, read by yt-dlp itself, or a cookies.txt file. yt-dlp writes the
// jar back into a cookies file when it ends, so it never gets the user's
// file: it gets a private copy that goes when the run is over, or with the
// next start's sweep when the process was killed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

// Where the copies are made: a folder of Orvane's own that only its user
// may enter. A copy outlives its run only when the process is killed.
std::filesystem::path cookie_copies_folder();

// Removes every copy left in that folder. At start-up, before anything
// runs yt-dlp: no run of this process has one yet.
void sweep_cookie_copies();

// yt-dlp's arguments for a setting, with `copy` standing for the copy of a
// cookies.txt file. Empty for "none" and for anything that is no setting.
std::vector<std::string> cookie_arguments(std::string_view setting, const std::filesystem::path& copy);

// The cookies of one yt-dlp run. Removes its copy of a cookies.txt file when
// it goes.
class RunCookies {
public:
    // For `setting`; a cookies.txt file is copied at once. Check error().
    explicit RunCookies(std::string_view setting);
    ~RunCookies();
    RunCookies(const RunCookies&) = delete;
    RunCookies& operator=(const RunCookies&) = delete;

    [[nodiscard]] const std::vector<std::string>& arguments() const { return arguments_; }
    // Why the cookies.txt file could not be copied; then there are no arguments.
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    // The copy, while there is one.
    [[nodiscard]] const std::filesystem::path& copy() const { return copy_; }

private:
    std::vector<std::string> arguments_;
    std::optional<std::string> error_;
    std::filesystem::path copy_;
};

}  // namespace orvane::download

#pragma once
// Sign-in cookies for yt-dlp, from the "cookies_from" setting: a browser's
// own store, read by yt-dlp itself, or a cookies.txt file. yt-dlp writes the
// jar back into a cookies file when it ends, so it never gets the user's
// file: it gets a private copy that goes when the run is over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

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

#pragma once
// yt-dlp's network arguments from the tools settings: the proxy, given to
// every run, and the pauses of "be gentle" for the items of a large playlist.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

// The playlist size above which "be gentle" pauses between items.
inline constexpr std::size_t GENTLE_PLAYLIST_SIZE = 10;

// "--proxy" for a proxy setting: nothing for "system" (yt-dlp then takes
// the environment's proxy, as it always did), an empty address for "none"
// (yt-dlp's way to go direct), else the address.
std::vector<std::string> proxy_arguments(std::string_view proxy_setting);

// The pauses of yt-dlp's "-t sleep" preset, written out: Debian's yt-dlp
// 2023.03.04 has each option but not "-t". Empty unless `gentle` is "yes"
// and the item is one of more than GENTLE_PLAYLIST_SIZE queued together.
std::vector<std::string> gentle_arguments(std::string_view gentle, std::size_t playlist_items);

// Whether a proxy setting is an address with a user name or password in it:
// that address never goes on yt-dlp's command line, which every local user
// may read, but into a private configuration file of the run.
bool proxy_has_credentials(std::string_view proxy_setting);

// A yt-dlp configuration file that gives "--proxy ADDRESS": the address in
// single quotes (yt-dlp splits the file as a POSIX shell would), the
// encoding named so that a Windows code page does not decide it.
std::string proxy_configuration(std::string_view address);

// Where the runs' configuration files are made: a folder of Orvane's own
// that only its user may enter.
std::filesystem::path proxy_configurations_folder();

// Removes every file left in that folder. At start-up, before anything runs
// yt-dlp: a file outlives its run only when the process was killed.
void sweep_proxy_configurations();

// The proxy of one yt-dlp run: `proxy_arguments` for an address without
// credentials, "system" and "none"; else "--config-locations FILE", the
// file written at once and removed when this goes.
class RunProxy {
public:
    // For the stored setting.
    RunProxy();
    explicit RunProxy(std::string_view proxy_setting);
    ~RunProxy();
    RunProxy(const RunProxy&) = delete;
    RunProxy& operator=(const RunProxy&) = delete;

    [[nodiscard]] const std::vector<std::string>& arguments() const { return arguments_; }
    // Why the file could not be written; then there are no arguments, and
    // the run must not go without its proxy.
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    // The file, while there is one.
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

private:
    std::vector<std::string> arguments_;
    std::optional<std::string> error_;
    std::filesystem::path file_;
};

}  // namespace orvane::download

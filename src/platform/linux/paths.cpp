#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "text/path_normalise.h"

namespace orvane::platform {

std::filesystem::path executable_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return "/";
}

namespace {

// $variable/orvane, or the default below the home folder. The XDG rules: a
// relative value is to be ignored.
std::filesystem::path xdg_folder(const char* variable, std::initializer_list<const char*> fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return std::filesystem::path(value) / "orvane";
    }
    std::filesystem::path folder = home_folder();
    for (const char* part : fallback) folder /= part;
    return folder / "orvane";
}

}  // namespace

std::filesystem::path user_data_folder() { return xdg_folder("XDG_DATA_HOME", {".local", "share"}); }

std::filesystem::path user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", {".config"}); }

std::filesystem::path user_state_folder() { return xdg_folder("XDG_STATE_HOME", {".local", "state"}); }

std::filesystem::path user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", {".cache"}); }

std::filesystem::path user_tools_folder() { return user_data_folder() / "tools"; }

std::string ytdlp_release_file() {
#if defined(__aarch64__)
    return "yt-dlp_linux_aarch64";
#else
    return "yt-dlp_linux";
#endif
}

std::string deno_release_file() {
#if defined(__aarch64__)
    return "deno-aarch64-unknown-linux-gnu.zip";
#else
    return "deno-x86_64-unknown-linux-gnu.zip";
#endif
}

std::string executable_name(std::string_view tool) { return std::string(tool); }

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
    const std::string path = environment_value(start_environment(), "PATH").value_or("");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // An empty entry means the working directory, as in a shell.
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        const std::filesystem::path candidate = std::filesystem::path(dir) / program;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string normalised_path(std::string_view utf8) {
    return text::normalise_path(utf8, text::PathRules::posix);
}

std::string absolute_normalised_path(std::string_view utf8) {
    return text::absolute_path(utf8, std::filesystem::current_path().string(), text::PathRules::posix);
}

text::PathRules path_rules() { return text::PathRules::posix; }

std::optional<std::size_t> path_length_limit(const std::filesystem::path&) { return std::nullopt; }

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

}  // namespace orvane::platform

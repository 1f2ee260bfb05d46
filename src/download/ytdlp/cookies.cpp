#include "download/ytdlp/cookies.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_PREFIX = "file:";

bool is_file_setting(std::string_view setting) {
    return settings::is_cookies_setting(setting) && setting.starts_with(FILE_PREFIX);
}

// A name in the temporary folder that no other run uses.
fs::path fresh_copy_name() {
    std::random_device random;
    const auto number = (static_cast<unsigned long long>(random()) << 32) | random();
    return fs::temp_directory_path() / ("orvane-cookies-" + std::to_string(number) + ".txt");
}

// The copy holds sign-in secrets: it is made readable by its owner only
// before anything is written into it.
std::optional<std::string> copy_privately(const fs::path& source, const fs::path& copy) {
    std::ifstream in(source, std::ios::binary);
    if (!in || !platform::is_file(source)) return "it cannot be read";
    {
        std::ofstream create(copy, std::ios::binary | std::ios::trunc);
        if (!create) return "no copy could be made in " + platform::path_to_utf8(copy.parent_path());
    }
    std::error_code ec;
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    if (in.bad() || out.fail()) return "it could not be copied";
    return std::nullopt;
}

}  // namespace

std::vector<std::string> cookie_arguments(std::string_view setting, const fs::path& copy) {
    if (!settings::is_cookies_setting(setting) || setting == "none") return {};
    if (is_file_setting(setting)) return {"--cookies", platform::path_to_utf8(copy)};
    return {"--cookies-from-browser", std::string(setting)};
}

RunCookies::RunCookies(std::string_view setting) {
    if (!is_file_setting(setting)) {
        arguments_ = cookie_arguments(setting, {});
        return;
    }
    const std::string file(setting.substr(FILE_PREFIX.size()));
    try {
        copy_ = fresh_copy_name();
        if (auto failure = copy_privately(platform::path_from_utf8(file), copy_)) {
            error_ = "The sign-in cookies file " + file + " cannot be used: " + *failure +
                     ". Choose another under \u201cSign-in cookies\u201d.";
        }
    } catch (const std::exception& failure) {
        error_ = "The sign-in cookies file " + file + " cannot be used: " + failure.what();
    }
    if (error_) {
        std::error_code ec;
        if (!copy_.empty()) fs::remove(copy_, ec);
        copy_.clear();
        return;
    }
    arguments_ = cookie_arguments(setting, copy_);
}

RunCookies::~RunCookies() {
    if (copy_.empty()) return;
    std::error_code ec;
    fs::remove(copy_, ec);
}

}  // namespace orvane::download

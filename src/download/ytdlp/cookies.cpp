#include "download/ytdlp/cookies.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_PREFIX = "file:";

bool is_file_setting(std::string_view setting) {
    return settings::is_cookies_setting(setting) && setting.starts_with(FILE_PREFIX);
}

// A name in Orvane's private folder for copies that no other run uses.
fs::path fresh_copy_name() {
    const fs::path folder = cookie_copies_folder();
    if (auto failed = platform::make_private_folder(folder)) {
        throw std::runtime_error("no private folder for a copy could be made in " +
                                 platform::path_to_utf8(folder) + " (" + *failed + ")");
    }
    std::random_device random;
    const auto number = (static_cast<unsigned long long>(random()) << 32) | random();
    return folder / ("cookies-" + std::to_string(number) + ".txt");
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

fs::path cookie_copies_folder() { return platform::user_data_folder() / "cookie-copies"; }

void sweep_cookie_copies() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cookie_copies_folder(), ec)) {
        std::error_code gone;
        fs::remove(entry.path(), gone);
    }
}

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

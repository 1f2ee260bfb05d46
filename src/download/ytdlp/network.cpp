#include "download/ytdlp/network.h"

#include <random>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "settings/settings.h"

namespace orvane::download {

namespace fs = std::filesystem;

std::vector<std::string> proxy_arguments(std::string_view proxy_setting) {
    if (proxy_setting == "system") return {};
    if (proxy_setting == "none") return {"--proxy", ""};
    return {"--proxy", std::string(proxy_setting)};
}

std::vector<std::string> gentle_arguments(std::string_view gentle, std::size_t playlist_items) {
    if (gentle != "yes" || playlist_items <= GENTLE_PLAYLIST_SIZE) return {};
    // yt-dlp 2026.08.19's "-t sleep": a pause before each download (10 to
    // 20 s, so between one item's start and the next), between requests,
    // and before each subtitle.
    return {"--sleep-subtitles", "5", "--sleep-requests", "0.75", "--sleep-interval", "10",
            "--max-sleep-interval", "20"};
}

bool proxy_has_credentials(std::string_view proxy_setting) {
    // A checked address has nothing after its host and port, so an "@" is
    // the end of a user name or password. Anything else with one is kept
    // off the command line all the same.
    return proxy_setting != "system" && proxy_setting != "none" && proxy_setting.find('@') != std::string_view::npos;
}

std::string proxy_configuration(std::string_view address) {
    std::string quoted = "'";
    for (const char c : address) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        } else {
            quoted += c;
        }
    }
    quoted += "'";
    return "# coding: utf-8\n--proxy " + quoted + "\n";
}

fs::path proxy_configurations_folder() { return platform::user_data_folder() / "run-configs"; }

void sweep_proxy_configurations() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proxy_configurations_folder(), ec)) {
        std::error_code gone;
        fs::remove(entry.path(), gone);
    }
}

RunProxy::RunProxy() : RunProxy(settings::get_tool_settings().proxy) {}

RunProxy::RunProxy(std::string_view proxy_setting) {
    if (!proxy_has_credentials(proxy_setting)) {
        arguments_ = proxy_arguments(proxy_setting);
        return;
    }
    const fs::path folder = proxy_configurations_folder();
    if (auto failed = platform::make_private_folder(folder)) {
        error_ = "The proxy cannot be given to yt-dlp: Orvane could not make its folder " +
                 platform::path_to_utf8(folder) + " (" + *failed + ").";
        return;
    }
    std::random_device random;
    const auto number = (static_cast<unsigned long long>(random()) << 32) | random();
    const fs::path file = folder / ("proxy-" + std::to_string(number) + ".conf");
    if (auto failed = platform::write_file_atomically(file, proxy_configuration(proxy_setting),
                                                      platform::FileAccess::owner_only)) {
        error_ = "The proxy cannot be given to yt-dlp: Orvane could not write " + platform::path_to_utf8(file) +
                 " (" + *failed + ").";
        return;
    }
    file_ = file;
    arguments_ = {"--config-locations", platform::path_to_utf8(file)};
}

RunProxy::~RunProxy() {
    if (file_.empty()) return;
    std::error_code ec;
    fs::remove(file_, ec);
}

}  // namespace orvane::download

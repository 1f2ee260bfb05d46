#include "tools/ytdlp_update.h"

#include <chrono>

#include "platform/paths.h"
#include "platform/tool_files.h"
#include "settings/settings.h"
#include "tools/program_run.h"
#include "tools/temporary_files.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RELEASE_PATH = "/yt-dlp/yt-dlp/releases/latest/download/";
constexpr std::string_view NIGHTLY_PATH = "/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/";
constexpr std::string_view SUMS_FILE = "SHA2-256SUMS";
// A fresh standalone build unpacks itself on its first run, which can be slow.
constexpr std::chrono::seconds NEW_COPY_TIME_LIMIT{60};

ToolFetchResult failure(const std::string& reason) {
    return {false, "yt-dlp could not be updated: " + reason + ". The yt-dlp in use is unchanged."};
}

}  // namespace

std::string release_address(const ReleaseSource& source, std::string_view file, YtdlpChannel channel) {
    return source.host + std::string(channel == YtdlpChannel::nightly ? NIGHTLY_PATH : RELEASE_PATH) +
           std::string(file);
}

YtdlpChannel stored_ytdlp_channel() {
    return settings::get_tool_settings().ytdlp_channel == "nightly" ? YtdlpChannel::nightly : YtdlpChannel::stable;
}

ToolFetchResult update_ytdlp(const ReleaseSource& source, const ToolFolder& folder,
                             const std::function<void(double)>& on_percent) {
    return update_ytdlp(source, folder, stored_ytdlp_channel(), on_percent);
}

ToolFetchResult update_ytdlp(const ReleaseSource& source, const ToolFolder& folder, YtdlpChannel channel,
                             const std::function<void(double)>& on_percent) {
    if (!source.error.empty()) return failure(source.error);
    std::string reason;
    const auto lock = lock_tool_folder(folder, reason);
    if (!lock) return failure(reason);

    const std::string release_file = platform::ytdlp_release_file();
    const fs::path target = folder.tools_folder / platform::executable_name("yt-dlp");
    // A name beginning with "." until it is checked; appended rather than
    // concatenated, which GCC 12 misreads as an overlapping copy.
    std::string temporary_name = ".";
    temporary_name.append(platform::executable_name("yt-dlp-new"));
    TemporaryPath download(folder.tools_folder / temporary_name);
    reason = fetch_checked({release_address(source, SUMS_FILE, channel), folder.tools_folder / ".SHA2-256SUMS.part",
                            release_file, release_address(source, release_file, channel), download.path()},
                           source.loopback_http, on_percent);
    if (!reason.empty()) return failure(reason);

    std::string error;
    if (!platform::make_executable(download.path(), error)) {
        return failure("the downloaded file could not be made executable (" + error + ")");
    }
    const FirstLine version = first_output_line(download.path(), {"--version"}, NEW_COPY_TIME_LIMIT);
    if (!version.line) return failure("the downloaded file does not run: " + version.failure);
    if (!platform::replace_file(download.path(), target, error)) {
        return failure("the new copy could not be put in place (" + error + ")");
    }
    download.keep();
    if (on_percent) on_percent(100);
    const std::string build = channel == YtdlpChannel::nightly ? " (nightly build)" : "";
    return {true, "yt-dlp " + *version.line + build + " is now in place (" + platform::path_to_utf8(target) + ")."};
}

}  // namespace orvane::tools

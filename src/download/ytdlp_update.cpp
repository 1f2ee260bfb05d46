#include "download/ytdlp_update.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "download/activity.h"
#include "download/sha256.h"
#include "download/temporary_files.h"
#include "download/tool_status.h"
#include "platform/http_get.h"
#include "platform/paths.h"
#include "platform/tool_files.h"
#include "text/ascii_case.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RELEASE_PATH = "/yt-dlp/yt-dlp/releases/latest/download/";
constexpr std::string_view SUMS_FILE = "SHA2-256SUMS";
constexpr std::uintmax_t SUMS_SIZE_LIMIT = 1 << 20;
// A fresh standalone build unpacks itself on its first run, which can be slow.
constexpr std::chrono::seconds NEW_COPY_TIME_LIMIT{60};

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::ranges::all_of(text, text::is_ascii_hex_digit);
}

UpdateResult failure(const std::string& reason) {
    return {false, "yt-dlp could not be updated: " + reason + ". The yt-dlp in use is unchanged."};
}

}  // namespace

ReleaseSource release_source(const char* test_host) {
    ReleaseSource source;
    if (test_host == nullptr) return source;
    const std::string_view value = test_host;
    const bool local = platform::fetch_address_allowed(value, true) &&
                       value.find('/', std::string_view("http://").size()) == std::string_view::npos;
    if (!local) {
        source.error = "ORVANE_TEST_RELEASE_HOST is set to \"" + std::string(value) +
                       "\", which is not a local test address (http://127.0.0.1:PORT); "
                       "no update is tried";
        return source;
    }
    source.host = std::string(value);
    source.loopback_http = true;
    return source;
}

const ReleaseSource& process_release_source() {
    static const ReleaseSource source = release_source(std::getenv("ORVANE_TEST_RELEASE_HOST"));
    return source;
}

std::string release_address(const ReleaseSource& source, std::string_view file) {
    return source.host + std::string(RELEASE_PATH) + std::string(file);
}

std::optional<std::string> listed_checksum(std::string_view sums, std::string_view file) {
    while (!sums.empty()) {
        const auto end = sums.find('\n');
        std::string_view line = sums.substr(0, end);
        sums = end == std::string_view::npos ? std::string_view{} : sums.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view digest = line.substr(0, space);
        std::string_view name = line.substr(space);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        if (name == file && is_hex_digest(digest)) return text::ascii_lowered(std::string(digest));
    }
    return std::nullopt;
}

namespace {

// The content of a fetched checksum list; nullopt when unreadable or too big.
std::optional<std::string> read_checksum_list(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > SUMS_SIZE_LIMIT) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return content;
}

void report_percent(platform::FetchOptions& options, const std::function<void(double)>& on_percent) {
    if (!on_percent) return;
    on_percent(0);
    options.on_progress = [on_percent, shown = 0.0](std::uint64_t received, std::uint64_t total) mutable {
        if (total == 0) return;
        const double percent = std::min(100.0, 100.0 * static_cast<double>(received) /
                                                   static_cast<double>(total));
        if (percent > shown) {
            shown = percent;
            on_percent(percent);
        }
    };
}

}  // namespace

UpdatePlaces update_places() {
    return {platform::user_tools_folder(), platform::user_data_folder() / "update.lock"};
}

std::unique_ptr<platform::FileLock> lock_tools_folder(const UpdatePlaces& places, std::string& reason) {
    std::error_code ec;
    fs::create_directories(places.tools_folder, ec);
    fs::create_directories(places.lock_file.parent_path(), ec);
    if (!fs::is_directory(places.tools_folder, ec)) {
        reason = "the folder " + platform::path_to_utf8(places.tools_folder) + " could not be created";
        return nullptr;
    }
    std::string lock_error;
    auto lock = platform::try_lock_file(places.lock_file, lock_error);
    if (!lock) reason = "another update is running (" + lock_error + ")";
    return lock;
}

std::string fetch_checked(const CheckedDownload& download, bool loopback_http,
                          const std::function<void(double)>& on_percent) {
    platform::FetchOptions options;
    options.loopback_http = loopback_http;

    const TemporaryPath sums_file(download.sums_file);
    auto fetched = platform::fetch_to_file(download.sums_address, sums_file.path(), options);
    if (!fetched.ok) return "the checksum list could not be fetched (" + fetched.error + ")";
    const auto sums = read_checksum_list(sums_file.path());
    const auto expected = sums ? listed_checksum(*sums, download.name) : std::nullopt;
    if (!expected) return "the checksum list names no " + download.name;

    report_percent(options, on_percent);
    fetched = platform::fetch_to_file(download.address, download.file, options);
    if (!fetched.ok) return "the download failed (" + fetched.error + ")";
    const auto actual = sha256_file_hex(download.file);
    if (!actual) return "the downloaded file could not be read";
    if (*actual != *expected) return "the downloaded file does not match its published checksum";
    return {};
}

UpdateResult update_ytdlp(const ReleaseSource& source, const UpdatePlaces& places,
                          const std::function<void(double)>& on_percent) {
    if (!source.error.empty()) return failure(source.error);
    std::string reason;
    const auto lock = lock_tools_folder(places, reason);
    if (!lock) return failure(reason);

    const std::string release_file = platform::ytdlp_release_file();
    const fs::path target = places.tools_folder / platform::executable_name("yt-dlp");
    // A name beginning with "." until it is checked; appended rather than
    // concatenated, which GCC 12 misreads as an overlapping copy.
    std::string temporary_name = ".";
    temporary_name.append(platform::executable_name("yt-dlp-new"));
    TemporaryPath download(places.tools_folder / temporary_name);
    reason = fetch_checked({release_address(source, SUMS_FILE), places.tools_folder / ".SHA2-256SUMS.part",
                            release_file, release_address(source, release_file), download.path()},
                           source.loopback_http, on_percent);
    if (!reason.empty()) return failure(reason);

    std::string error;
    if (!platform::make_executable(download.path(), error)) {
        return failure("the downloaded file could not be made executable (" + error + ")");
    }
    const auto version = first_output_line(download.path(), {"--version"}, NEW_COPY_TIME_LIMIT);
    if (!version) return failure("the downloaded file does not run");
    if (!platform::replace_file(download.path(), target, error)) {
        return failure("the new copy could not be put in place (" + error + ")");
    }
    download.keep();
    if (on_percent) on_percent(100);
    return {true, "yt-dlp " + *version + " is now in place (" + platform::path_to_utf8(target) + ")."};
}

namespace {

std::mutex status_lock;
UpdateStatus status;
std::string running_refusal = "yt-dlp is being updated.";

void set_status(UpdateStatus next) {
    const std::lock_guard hold(status_lock);
    status = std::move(next);
}

}  // namespace

UpdateStatus current_update_status() {
    const std::lock_guard hold(status_lock);
    return status;
}

std::string running_fetch_refusal() {
    const std::lock_guard hold(status_lock);
    return running_refusal;
}

UpdateStart start_tool_fetch(const ToolFetch& fetch) {
    switch (begin_activity(Activity::update)) {
        case Activity::none: break;
        case Activity::update: return UpdateStart::already_running;
        case Activity::download: return UpdateStart::refused_download_running;
    }
    {
        const std::lock_guard hold(status_lock);
        status = {"running", fetch.running_message, 0.0};
        running_refusal = fetch.download_refusal;
    }
    try {
        std::thread([fetch] {
            UpdateResult result;
            try {
                result = fetch.run([](double percent) {
                    const std::lock_guard hold(status_lock);
                    status.percent = std::max(percent, status.percent.value_or(0.0));
                });
            } catch (const std::exception& e) {
                result = {false, fetch.failure_prefix + e.what() + "."};
            }
            // The status names the new copy by the time the page hears "done".
            tool_status.refresh_now();
            const double percent = current_update_status().percent.value_or(0.0);
            set_status({result.ok ? "done" : "failed", result.message, percent});
            end_activity();
        }).detach();
    } catch (...) {
        set_status({"failed", fetch.failure_prefix + "no thread could be started.", 0.0});
        end_activity();
    }
    return UpdateStart::started;
}

UpdateStart start_ytdlp_update() {
    return start_tool_fetch({"Updating yt-dlp…", "yt-dlp is being updated.",
                             "yt-dlp could not be updated: ",
                             [](const std::function<void(double)>& on_percent) {
                                 return update_ytdlp(process_release_source(), update_places(), on_percent);
                             }});
}

}  // namespace orvane::download

#pragma once
// Fetching yt-dlp's standalone release into the user tools folder: from the
// fixed release address, checked against the release's SHA2-256SUMS, tried
// with --version and only then put in place by one rename.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tool_files.h"

namespace orvane::download {

// Where releases come from. `error` set means no update may be tried.
struct ReleaseSource {
    std::string host = "https://github.com";
    bool loopback_http = false;
    std::string error;
};

// The source for a value of ORVANE_TEST_RELEASE_HOST (nullptr: unset).
// Only "http://127.0.0.1" with an optional port replaces the real host;
// any other value gives an error, never a fallback to the real address.
ReleaseSource release_source(const char* test_host);

// This process's source, from the environment as it was at start.
const ReleaseSource& process_release_source();

// ".../yt-dlp/yt-dlp/releases/latest/download/FILE" on the source's host.
std::string release_address(const ReleaseSource& source, std::string_view file);

// The lower-case SHA-256 listed for exactly `file` in a SHA2-256SUMS text
// ("<hex>  <name>" lines; a '*' before the name marks binary mode).
std::optional<std::string> listed_checksum(std::string_view sums, std::string_view file);

struct UpdatePlaces {
    std::filesystem::path tools_folder;  // the new yt-dlp goes here
    std::filesystem::path lock_file;     // beside the tools folder, not in it
};

// Makes the tools folder and takes the update lock, which the returned
// object holds; nullptr with `reason` set when either fails.
std::unique_ptr<platform::FileLock> lock_tools_folder(const UpdatePlaces& places, std::string& reason);

// A release file and the checksum list that vouches for it.
struct CheckedDownload {
    std::string sums_address;
    std::filesystem::path sums_file;  // the list while it is read, removed after
    std::string name;                 // the file's name in the list
    std::string address;
    std::filesystem::path file;       // where the file goes; the caller removes it
};

// Fetches the list, then the file with its progress sent to `on_percent`
// (0-100, never decreasing), and checks the file against its listed
// checksum. Empty when it matches, else the reason it does not.
std::string fetch_checked(const CheckedDownload& download, bool loopback_http,
                          const std::function<void(double)>& on_percent);

// The user tools folder and orvane/update.lock.
UpdatePlaces update_places();

struct UpdateResult {
    bool ok = false;
    std::string message;  // one or two sentences for the user
};

// Fetches and installs yt-dlp. `on_percent` gets the share of the file
// received (0-100, never decreasing). Blocks until done; any failure leaves
// the yt-dlp that was there untouched and removes the temporary file.
UpdateResult update_ytdlp(const ReleaseSource& source, const UpdatePlaces& places,
                          const std::function<void(double)>& on_percent);

// The update as the page sees it.
struct UpdateStatus {
    std::string state = "idle";  // "idle", "running", "done" or "failed"
    std::optional<std::string> message;
    std::optional<double> percent;
};

UpdateStatus current_update_status();

// Reply to an update request from the page or the tray.
enum class UpdateStart { started, already_running, refused_download_running };

// One fetch of a tool: what the status says while it runs, what a download
// is told meanwhile, and the work itself.
struct ToolFetch {
    std::string running_message;
    std::string download_refusal;
    std::string failure_prefix;  // before an unexpected error's text
    std::function<UpdateResult(const std::function<void(double)>& on_percent)> run;
};

// Starts `fetch` on a thread of its own, unless a fetch runs (then it joins
// that one) or a download runs (then nothing happens at all). The yt-dlp
// update and the FFmpeg fetch share this gate and this status.
UpdateStart start_tool_fetch(const ToolFetch& fetch);

// What a download is told while a fetch runs ("yt-dlp is being updated.").
std::string running_fetch_refusal();

// Starts an update on a thread of its own, unless one runs (then it joins
// that one) or a download runs (then nothing happens at all).
UpdateStart start_ytdlp_update();

}  // namespace orvane::download

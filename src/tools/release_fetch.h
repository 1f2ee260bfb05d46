#pragma once
// What the yt-dlp update and the FFmpeg fetch share: where releases come
// from, the tools folder and its lock, and fetching a release file checked
// against the checksum list its release publishes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/tool_files.h"

namespace orvane::tools {

// Where releases come from. `error` set means no fetch may be tried.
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

// The lower-case SHA-256 listed for exactly `file` in a checksum list, in
// either layout releases use: "<hex>  <name>" lines (a '*' before the name
// marks binary mode), or PowerShell's list of Get-FileHash, blocks of
// "Algorithm : SHA256", "Hash : <HEX>" and "Path : <folder>\<name>" lines.
std::optional<std::string> listed_checksum(std::string_view sums, std::string_view file);

struct ToolFolder {
    std::filesystem::path tools_folder;  // fetched tools go here
    std::filesystem::path lock_file;     // beside the tools folder, not in it
};

// The user tools folder and orvane/update.lock.
ToolFolder tool_folder();

// Makes the tools folder and takes its lock, which the returned object
// holds; nullptr with `reason` set when either fails: which folder could
// not be made, that another fetch holds the lock, or why the lock file
// could not be opened.
std::unique_ptr<platform::FileLock> lock_tool_folder(const ToolFolder& folder, std::string& reason);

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

struct ToolFetchResult {
    bool ok = false;
    std::string message;  // one or two sentences for the user
};

}  // namespace orvane::tools

#include "tools/release_fetch.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/http_get.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/ascii_case.h"
#include "text/unicode.h"
#include "tools/sha256.h"
#include "tools/temporary_files.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t SUMS_SIZE_LIMIT = 1 << 20;

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, text::is_ascii_hex_digit);
}

// PowerShell's Format-List of Get-FileHash, fed one line at a time:
//   Algorithm : SHA256
//   Hash      : 0F3A...
//   Path      : D:\a\deno\target\release\deno-x86_64-pc-windows-msvc.zip
// A blank line or the next "Algorithm" ends a block; a long value may go
// on over indented lines.
struct PowerShellBlock {
    std::string algorithm, hash, path;
    std::string* last = nullptr;
    std::optional<std::string> match;  // the finished block's digest, if it is one
    std::string match_path;

    // True when the line belongs to this layout (then `match` may be set).
    bool read(std::string_view line) {
        match.reset();
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty()) {
            finish();
            return true;
        }
        if (last != nullptr && (line.front() == ' ' || line.front() == '\t')) {
            *last += std::string(trimmed);
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string key = text::ascii_lowered(std::string(text::trim(line.substr(0, colon))));
        const std::string value(text::trim(line.substr(colon + 1)));
        if (key == "algorithm") {
            finish();
            algorithm = value;
            last = &algorithm;
        } else if (key == "hash") {
            hash = value;
            last = &hash;
        } else if (key == "path") {
            path = value;
            last = &path;
        } else {
            return false;
        }
        return true;
    }

    void finish() {
        if (text::ascii_lowered(algorithm) == "sha256" && is_hex_digest(hash)) {
            match = text::ascii_lowered(hash);
            match_path = path;
        }
        algorithm.clear();
        hash.clear();
        path.clear();
        last = nullptr;
    }

    // The block's file name, after the last '\' or '/', is `file`.
    [[nodiscard]] bool match_for(std::string_view file) const {
        const auto slash = match_path.find_last_of("\\/");
        const std::string_view name =
            slash == std::string::npos ? std::string_view(match_path) : std::string_view(match_path).substr(slash + 1);
        return name == file;
    }
};

// The content of a fetched checksum list, or why it cannot be read.
struct ChecksumList {
    std::optional<std::string> content;
    std::string problem;
};

ChecksumList read_checksum_list(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return {std::nullopt, "the checksum list could not be read (" + ec.message() + ")"};
    if (size > SUMS_SIZE_LIMIT) {
        return {std::nullopt, "the checksum list is larger than " + std::to_string(SUMS_SIZE_LIMIT >> 20) +
                                  " MiB (" + std::to_string(size) + " bytes), which no release list is"};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return {std::nullopt, "the checksum list could not be opened"};
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return {std::nullopt, "the checksum list could not be read to its end"};
    // Windows PowerShell writes files as UTF-16 by default, PowerShell 7 as
    // UTF-8, sometimes with a byte order mark. The lists are ASCII.
    if (content.starts_with("\xff\xfe")) {
        std::string narrow;
        for (std::size_t i = 2; i + 1 < content.size(); i += 2) narrow += content[i + 1] == 0 ? content[i] : '?';
        content = std::move(narrow);
    } else if (content.starts_with("\xef\xbb\xbf")) {
        content.erase(0, 3);
    }
    return {std::move(content), {}};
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

// "" when `folder` is a folder now (made if need be), else why not.
std::string make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::error_code is_ec;
    if (fs::is_directory(folder, is_ec)) return {};
    const std::string reason = ec ? ec.message() : "a file of that name is in the way";
    return "the folder " + platform::path_to_utf8(folder) + " could not be created (" + reason + ")";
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

std::optional<std::string> listed_checksum(std::string_view sums, std::string_view file) {
    PowerShellBlock block;
    while (!sums.empty()) {
        const auto end = sums.find('\n');
        std::string_view line = sums.substr(0, end);
        sums = end == std::string_view::npos ? std::string_view{} : sums.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (block.read(line)) {
            if (block.match && block.match_for(file)) return block.match;
            continue;
        }
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view digest = line.substr(0, space);
        std::string_view name = line.substr(space);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        if (name == file && is_hex_digest(digest)) return text::ascii_lowered(std::string(digest));
    }
    block.read({});
    if (block.match && block.match_for(file)) return block.match;
    return std::nullopt;
}

ToolFolder tool_folder() {
    return {platform::user_tools_folder(), platform::user_data_folder() / "update.lock"};
}

std::unique_ptr<platform::FileLock> lock_tool_folder(const ToolFolder& folder, std::string& reason) {
    for (const fs::path& needed : {folder.tools_folder, folder.lock_file.parent_path()}) {
        reason = make_folder(needed);
        if (!reason.empty()) return nullptr;
    }
    auto attempt = platform::try_lock_file(folder.lock_file);
    if (attempt.held_elsewhere) {
        reason = "another update is running (" + platform::path_to_utf8(folder.lock_file) + " is locked)";
    } else if (!attempt.lock) {
        reason = "the lock file " + platform::path_to_utf8(folder.lock_file) + " could not be opened (" +
                 attempt.error + ")";
    }
    return std::move(attempt.lock);
}

std::string fetch_checked(const CheckedDownload& download, bool loopback_http,
                          const std::function<void(double)>& on_percent) {
    platform::FetchOptions options;
    options.loopback_http = loopback_http;
    options.proxy = settings::fetch_proxy();

    const TemporaryPath sums_file(download.sums_file);
    auto fetched = platform::fetch_to_file(download.sums_address, sums_file.path(), options);
    if (!fetched.ok) return "the checksum list could not be fetched (" + fetched.error + ")";
    const ChecksumList sums = read_checksum_list(sums_file.path());
    if (!sums.content) return sums.problem;
    const auto expected = listed_checksum(*sums.content, download.name);
    if (!expected) return "the checksum list names no " + download.name;

    report_percent(options, on_percent);
    fetched = platform::fetch_to_file(download.address, download.file, options);
    if (!fetched.ok) return "the download failed (" + fetched.error + ")";
    const auto actual = sha256_file_hex(download.file);
    if (!actual) return "the downloaded file could not be read";
    if (*actual != *expected) return "the downloaded file does not match its published checksum";
    return {};
}

}  // namespace orvane::tools

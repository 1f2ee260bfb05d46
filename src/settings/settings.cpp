#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "settings/data_places.h"
#include "platform/system_text.h"
#include "text/json_writer.h"

namespace orvane::settings {

namespace {

std::string fallback_folder() {
    return platform::path_to_utf8(platform::home_folder() / "Downloads");
}

constexpr std::string_view NO_COOKIES = "none";
constexpr std::string_view COOKIES_FILE_PREFIX = "file:";

// The document as an object, or nullopt for anything else.
std::optional<nlohmann::json> parse_object(std::string_view content) {
    // The JSON reader would skip a UTF-8 signature silently; the file format has none.
    if (content.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    try {
        auto document = nlohmann::json::parse(content);
        if (!document.is_object()) return std::nullopt;
        return document;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> text_member(const std::optional<nlohmann::json>& document, const char* key) {
    if (!document) return std::nullopt;
    const auto it = document->find(key);
    if (it == document->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Every read-change-write of the file, so that two writers never mix their
// changes and the one that comes second keeps what the first wrote.
std::mutex& config_lock() {
    static std::mutex lock;
    return lock;
}

// Why the last write of the file failed, until one succeeds; under config_lock.
std::optional<std::string>& write_failure() {
    static std::optional<std::string> failure;
    return failure;
}

// The file's bytes as they are, or nullopt when there is no readable file.
std::optional<std::string> read_config_bytes() {
    const std::filesystem::path file = data_places().config_file();
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    // Only a plain file: reading a pipe or device of that name would
    // hold every page load until something writes to it.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return content;
}

// The file's content as UTF-8, or nullopt when there is no readable file.
std::optional<std::string> read_config_text() {
    const auto content = read_config_bytes();
    if (!content) return std::nullopt;
    // The signature test looks at the bytes themselves: in the ANSI
    // code page they would read as three ordinary letters.
    if (content->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // A hand-edited file holds the system's own code page; ours is ASCII.
    return platform::system_text_to_utf8(*content);
}

std::optional<nlohmann::json> read_config() {
    const auto content = read_config_text();
    if (!content) return std::nullopt;
    return parse_object(*content);
}

// The whole file: the folder first, exactly as it was always written, then
// the cookies setting where there is one to keep, and notify when it is off. Written only when that
// differs from what the file holds, and then whole, in one rename. Under
// config_lock; nullopt when the file holds the values afterwards.
std::optional<std::string> write_config_locked(const std::optional<std::string>& default_path,
                                               std::string_view cookies_from, bool notify) {
    text::JsonObjectWriter json;
    if (default_path) json.string("default_path", *default_path);
    if (cookies_from != NO_COOKIES) json.string("cookies_from", cookies_from);
    if (!notify) json.string("notify", "no");
    const std::string document = json.str();
    const auto current = read_config_bytes();
    if (current == document) return std::nullopt;
    std::optional<std::string> failed;
    std::error_code ec;
    const std::filesystem::path config_file = data_places().config_file();
    if (!current && std::filesystem::exists(std::filesystem::symlink_status(config_file, ec))) {
        // Something Orvane cannot read has the name: it is left as it is.
        failed = std::string(CONFIG_FILE) + " is there but cannot be read";
    } else {
        failed = platform::write_file_atomically(config_file, document);
    }
    if (failed) {
        const auto folder = std::filesystem::absolute(config_file, ec).parent_path();
        failed = "Orvane could not save its settings in " + platform::path_to_utf8(folder) + ": " + *failed + ".";
    }
    write_failure() = failed;
    return failed;
}

std::optional<std::string> cookies_from_locked() {
    const auto value = text_member(read_config(), "cookies_from");
    if (value && is_cookies_setting(*value)) return value;
    return std::nullopt;
}

// Under config_lock.
bool notify_locked() { return text_member(read_config(), "notify") != "no"; }

}  // namespace

std::string parse_default_path(std::string_view content) {
    return text_member(parse_object(content), "default_path").value_or("");
}

bool is_cookies_setting(std::string_view value) {
    for (const std::string_view known : {NO_COOKIES, std::string_view("firefox"), std::string_view("chrome"),
                                         std::string_view("edge"), std::string_view("brave")}) {
        if (value == known) return true;
    }
    // A file needs a name, and no name holds a NUL byte.
    return value.starts_with(COOKIES_FILE_PREFIX) && value.size() > COOKIES_FILE_PREFIX.size() &&
           value.find('\0') == std::string_view::npos;
}

std::string parse_cookies_from(std::string_view content) {
    const auto value = text_member(parse_object(content), "cookies_from");
    return value && is_cookies_setting(*value) ? *value : std::string(NO_COOKIES);
}

std::string get_saved_default_folder() {
    std::string fallback = fallback_folder();
    try {
        std::optional<nlohmann::json> config;
        {
            // Never beside a write: on Windows an open file cannot be replaced.
            const std::lock_guard hold(config_lock());
            config = read_config();
        }
        const std::string saved = text_member(config, "default_path").value_or("");
        std::error_code ec;
        if (!saved.empty() && std::filesystem::exists(platform::path_from_utf8(saved), ec)) {
            return saved;
        }
    } catch (...) {
        // Any failure reading the file means the fallback folder.
    }
    return fallback;
}

std::string get_cookies_from() {
    try {
        const std::lock_guard hold(config_lock());
        if (auto value = cookies_from_locked()) return *value;
    } catch (...) {
        // An unreadable file means no cookies.
    }
    return std::string(NO_COOKIES);
}

std::optional<std::string> save_new_default_folder(std::string_view path) {
    try {
        const std::lock_guard hold(config_lock());
        return write_config_locked(std::string(path), cookies_from_locked().value_or(std::string(NO_COOKIES)),
                                   notify_locked());
    } catch (const std::exception& failure) {
        // Not being able to remember the folder must never stop a download.
        return std::string(failure.what());
    }
}

bool save_cookies_from(std::string_view value) {
    if (!is_cookies_setting(value)) return false;
    try {
        const std::lock_guard hold(config_lock());
        return !write_config_locked(text_member(read_config(), "default_path"), value, notify_locked());
    } catch (...) {
        return false;
    }
}

bool get_notify() {
    try {
        const std::lock_guard hold(config_lock());
        return notify_locked();
    } catch (...) {
        return true;
    }
}

bool save_notify(bool on) {
    try {
        const std::lock_guard hold(config_lock());
        return !write_config_locked(text_member(read_config(), "default_path"),
                                    cookies_from_locked().value_or(std::string(NO_COOKIES)), on);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> write_notice() {
    const std::lock_guard hold(config_lock());
    return write_failure();
}

}  // namespace orvane::settings

#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/paths.h"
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

// The file's content as UTF-8, or nullopt when there is no readable file.
std::optional<std::string> read_config_text() {
    std::error_code ec;
    if (!std::filesystem::exists(CONFIG_FILE, ec)) return std::nullopt;
    // Only a plain file: reading a pipe or device of that name would
    // hold every page load until something writes to it.
    if (!std::filesystem::is_regular_file(CONFIG_FILE, ec)) return std::nullopt;
    std::ifstream in(CONFIG_FILE, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    // The signature test looks at the bytes themselves: in the ANSI
    // code page they would read as three ordinary letters.
    if (content.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // A hand-edited file holds the system's own code page; ours is ASCII.
    return platform::system_text_to_utf8(content);
}

std::optional<nlohmann::json> read_config() {
    const auto content = read_config_text();
    if (!content) return std::nullopt;
    return parse_object(*content);
}

// The whole file: the folder first, exactly as it was always written, then
// the cookies setting where there is one to keep.
bool write_config(const std::optional<std::string>& default_path, std::string_view cookies_from, bool notify) {
    text::JsonObjectWriter json;
    if (default_path) json.string("default_path", *default_path);
    if (cookies_from != NO_COOKIES) json.string("cookies_from", cookies_from);
    if (!notify) json.string("notify", "no");
    std::ofstream out(CONFIG_FILE, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << json.str();
    out.close();
    return !out.fail();
}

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
        const std::string saved = text_member(read_config(), "default_path").value_or("");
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
        const auto value = text_member(read_config(), "cookies_from");
        if (value && is_cookies_setting(*value)) return *value;
    } catch (...) {
        // An unreadable file means no cookies.
    }
    return std::string(NO_COOKIES);
}

void save_new_default_folder(std::string_view path) {
    try {
        (void)write_config(std::string(path), get_cookies_from(), get_notify());
    } catch (...) {
        // Not being able to remember the folder must never stop a download.
    }
}

bool save_cookies_from(std::string_view value) {
    if (!is_cookies_setting(value)) return false;
    try {
        return write_config(text_member(read_config(), "default_path"), value, get_notify());
    } catch (...) {
        return false;
    }
}

bool get_notify() {
    try {
        return text_member(read_config(), "notify") != "no";
    } catch (...) {
        return true;
    }
}

bool save_notify(bool on) {
    try {
        return write_config(text_member(read_config(), "default_path"), get_cookies_from(), on);
    } catch (...) {
        return false;
    }
}

}  // namespace orvane::settings

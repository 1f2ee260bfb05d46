#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/paths.h"
#include "platform/system_text.h"
#include "text/ascii_case.h"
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

constexpr std::string_view DEFAULT_CHANNEL = "stable";
constexpr std::string_view SYSTEM_PROXY = "system";
constexpr std::string_view GENTLE_ON = "yes";

// Everything the file holds, as it is stored: a proxy without its password.
struct StoredConfig {
    std::optional<std::string> default_path;
    std::string cookies_from = std::string(NO_COOKIES);
    bool notify = true;  // stored only when off
    ToolSettings tools;
};

StoredConfig read_stored(const std::optional<nlohmann::json>& document) {
    StoredConfig stored;
    stored.default_path = text_member(document, "default_path");
    if (const auto value = text_member(document, "cookies_from"); value && is_cookies_setting(*value)) {
        stored.cookies_from = *value;
    }
    stored.notify = text_member(document, "notify") != "no";
    if (const auto value = text_member(document, "ytdlp_channel"); value && is_ytdlp_channel(*value)) {
        stored.tools.ytdlp_channel = *value;
    }
    if (const auto value = text_member(document, "proxy"); value && !proxy_problem(*value)) {
        stored.tools.proxy = proxy_without_password(*value);
    }
    if (const auto value = text_member(document, "gentle"); value && is_gentle_setting(*value)) {
        stored.tools.gentle = *value;
    }
    return stored;
}

// The whole file: the folder first, exactly as it was always written, then
// each other setting that is not at its default.
bool write_config(const StoredConfig& stored) {
    text::JsonObjectWriter json;
    if (stored.default_path) json.string("default_path", *stored.default_path);
    if (stored.cookies_from != NO_COOKIES) json.string("cookies_from", stored.cookies_from);
    if (!stored.notify) json.string("notify", "no");
    if (stored.tools.ytdlp_channel != DEFAULT_CHANNEL) json.string("ytdlp_channel", stored.tools.ytdlp_channel);
    if (stored.tools.proxy != SYSTEM_PROXY) json.string("proxy", proxy_without_password(stored.tools.proxy));
    if (stored.tools.gentle != GENTLE_ON) json.string("gentle", stored.tools.gentle);
    std::ofstream out(CONFIG_FILE, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << json.str();
    out.close();
    return !out.fail();
}

StoredConfig read_stored_or_defaults() {
    try {
        return read_stored(read_config());
    } catch (...) {
        return {};
    }
}

// A proxy password lives only in this process: the address it belongs to
// (as stored, without it) and the whole address.
struct SessionProxy {
    std::mutex mutex;
    std::string stored;
    std::string full;
};

SessionProxy& session_proxy() {
    static SessionProxy session;
    return session;
}

// A proxy address taken apart; `problem` set when it is none.
struct ProxyParts {
    std::string scheme;  // with "://"
    std::string user;
    std::optional<std::string> password;
    std::string host_and_port;
    std::string problem;
};

bool is_userinfo_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !text::is_ascii_hex_digit(text[i + 1]) ||
                !text::is_ascii_hex_digit(text[i + 2])) {
                return false;
            }
            i += 2;
            continue;
        }
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

bool is_host_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.size() > 253) return false;
    return std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool is_bracketed_ipv6(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    return inside.find(':') != std::string_view::npos &&
           std::ranges::all_of(inside, [](char c) { return text::is_ascii_hex_digit(c) || c == ':' || c == '.'; });
}

bool is_port(std::string_view port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    return !port.empty() && error == std::errc() && end == port.data() + port.size() && value >= 1 &&
           value <= 65535;
}

ProxyParts split_proxy(std::string_view value) {
    ProxyParts parts;
    const auto fail = [&parts](std::string problem) {
        parts.problem = std::move(problem);
        return parts;
    };
    if (!std::ranges::all_of(value, [](char c) { return c > ' ' && c < 0x7f; })) {
        return fail("A proxy address has no spaces and only plain letters, digits and signs.");
    }
    for (const std::string_view scheme : {"http://", "https://", "socks5://"}) {
        if (text::ascii_lowered(std::string(value.substr(0, scheme.size()))) == scheme) {
            parts.scheme = std::string(scheme);
            break;
        }
    }
    if (parts.scheme.empty()) {
        return fail("A proxy address begins with http://, https:// or socks5://.");
    }
    std::string_view rest = value.substr(parts.scheme.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find_first_of("/?#\\") != std::string_view::npos) {
        return fail("A proxy address is only the proxy's host and port, with nothing after them.");
    }
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = userinfo.find(':');
        parts.user = std::string(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) parts.password = std::string(userinfo.substr(colon + 1));
        if (parts.user.empty() || !is_userinfo_text(parts.user) ||
            (parts.password && !is_userinfo_text(*parts.password))) {
            return fail("The user name or password in the proxy address is not valid: write it as "
                        "user:password@ with any @, : or / in them as %40, %3A or %2F.");
        }
    }
    std::string_view host = rest;
    std::string_view port;
    const auto last_colon = rest.rfind(':');
    if (last_colon != std::string_view::npos && rest.find(']', last_colon) == std::string_view::npos) {
        host = rest.substr(0, last_colon);
        port = rest.substr(last_colon + 1);
        if (!is_port(port)) return fail("The proxy's port is a number from 1 to 65535.");
    }
    if (!is_host_name(host) && !is_bracketed_ipv6(host)) {
        return fail("The proxy address needs a host name or IP address after " + parts.scheme + ".");
    }
    parts.host_and_port = std::string(rest);
    return parts;
}

bool is_proxy_address(std::string_view value) {
    return value != SYSTEM_PROXY && value != "none";
}

}  // namespace

bool is_ytdlp_channel(std::string_view value) { return value == "stable" || value == "nightly"; }

bool is_gentle_setting(std::string_view value) { return value == "yes" || value == "no"; }

std::optional<std::string> proxy_problem(std::string_view value) {
    if (!is_proxy_address(value)) return std::nullopt;
    ProxyParts parts = split_proxy(value);
    if (parts.problem.empty()) return std::nullopt;
    return std::move(parts.problem);
}

std::string shown_proxy(std::string_view value) {
    if (!is_proxy_address(value)) return std::string(value);
    const ProxyParts parts = split_proxy(value);
    if (!parts.problem.empty()) return "(an address that is not valid)";
    if (!parts.password) return std::string(value);
    return parts.scheme + parts.user + ":***@" + parts.host_and_port;
}

std::string proxy_without_password(std::string_view value) {
    if (!is_proxy_address(value)) return std::string(value);
    const ProxyParts parts = split_proxy(value);
    if (!parts.problem.empty() || !parts.password) return std::string(value);
    return parts.scheme + parts.user + "@" + parts.host_and_port;
}

std::optional<std::string> fetch_proxy(std::string_view proxy_setting) {
    if (proxy_setting == SYSTEM_PROXY) return std::nullopt;
    if (proxy_setting == "none") return std::string();
    return std::string(proxy_setting);
}

std::optional<std::string> fetch_proxy() { return fetch_proxy(get_tool_settings().proxy); }

ToolSettings get_tool_settings() {
    ToolSettings values = read_stored_or_defaults().tools;
    SessionProxy& session = session_proxy();
    const std::scoped_lock lock(session.mutex);
    if (!session.stored.empty() && values.proxy == session.stored) values.proxy = session.full;
    return values;
}

bool save_tool_settings(const ToolSettings& values) {
    if (!is_ytdlp_channel(values.ytdlp_channel) || !is_gentle_setting(values.gentle) ||
        proxy_problem(values.proxy)) {
        return false;
    }
    try {
        StoredConfig stored = read_stored(read_config());
        stored.tools = values;
        stored.tools.proxy = proxy_without_password(values.proxy);
        if (!write_config(stored)) return false;
    } catch (...) {
        return false;
    }
    SessionProxy& session = session_proxy();
    const std::scoped_lock lock(session.mutex);
    if (const std::string stored = proxy_without_password(values.proxy); stored != values.proxy) {
        session.stored = stored;
        session.full = values.proxy;
    } else if (values.proxy != session.stored) {
        // Another address: the password kept for the old one goes.
        session.stored.clear();
        session.full.clear();
    }
    return true;
}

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
        StoredConfig stored = read_stored_or_defaults();
        stored.default_path = std::string(path);
        (void)write_config(stored);
    } catch (...) {
        // Not being able to remember the folder must never stop a download.
    }
}

bool save_cookies_from(std::string_view value) {
    if (!is_cookies_setting(value)) return false;
    try {
        StoredConfig stored = read_stored(read_config());
        stored.cookies_from = std::string(value);
        return write_config(stored);
    } catch (...) {
        return false;
    }
}

bool get_notify() { return read_stored_or_defaults().notify; }

bool save_notify(bool on) {
    try {
        StoredConfig stored = read_stored(read_config());
        stored.notify = on;
        return write_config(stored);
    } catch (...) {
        return false;
    }
}

}  // namespace orvane::settings

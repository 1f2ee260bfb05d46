#include "settings/settings.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "platform/system_text.h"
#include "text/json_writer.h"

namespace orvane::settings {

namespace {

std::string fallback_folder() {
    return platform::path_to_utf8(platform::home_folder() / "Downloads");
}

}  // namespace

std::string parse_default_path(std::string_view content) {
    // The JSON reader would skip a UTF-8 signature silently; the file format has none.
    if (content.size() >= 3 && content.substr(0, 3) == "\xEF\xBB\xBF") return {};
    try {
        const auto document = nlohmann::json::parse(content);
        if (!document.is_object()) return {};
        const auto it = document.find("default_path");
        if (it == document.end() || !it->is_string()) return {};
        return it->get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::string get_saved_default_folder() {
    std::string fallback = fallback_folder();
    try {
        std::error_code ec;
        if (!std::filesystem::exists(CONFIG_FILE, ec)) return fallback;
        // Only a plain file: reading a pipe or device of that name would
        // hold every page load until something writes to it.
        if (!std::filesystem::is_regular_file(CONFIG_FILE, ec)) return fallback;
        std::ifstream in(CONFIG_FILE, std::ios::binary);
        if (!in) return fallback;
        const std::string content{std::istreambuf_iterator<char>(in), {}};
        if (in.bad()) return fallback;
        // The signature test looks at the bytes themselves: in the ANSI
        // code page they would read as three ordinary letters.
        if (content.starts_with("\xEF\xBB\xBF")) return fallback;
        // A hand-edited file holds the system's own code page; ours is ASCII.
        std::string saved = parse_default_path(platform::system_text_to_utf8(content));
        if (!saved.empty() && std::filesystem::exists(platform::path_from_utf8(saved), ec)) {
            return saved;
        }
    } catch (...) {
        // Any failure reading the file means the fallback folder.
    }
    return fallback;
}

void save_new_default_folder(std::string_view path) {
    try {
        std::ofstream out(CONFIG_FILE, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << text::JsonObjectWriter().string("default_path", path).str();
    } catch (...) {
        // Not being able to remember the folder must never stop a download.
    }
}

}  // namespace orvane::settings

#include "text/path_normalise.h"

#include <vector>

#include "text/ascii_case.h"

namespace orvane::text {

namespace {

bool is_separator(char c, PathRules rules) { return c == '/' || (rules == PathRules::windows && c == '\\'); }

bool is_drive_letter(char c) { return is_ascii_letter(c); }

// Where a path starts from: its root (written in its clean form) and whether
// that root is absolute, so that ".." cannot climb over it.
struct Root {
    std::string text;        // "" for a relative path
    bool anchored = false;   // a real root: "/", "C:\", "\\server\share\", "\"
    std::size_t rest_at = 0; // where the segments after the root begin
    enum class Kind { relative, drive_relative, root_relative, drive, unc, device } kind = Kind::relative;
};

// Splits off the next segment of `path` at `at`, skipping separators first.
std::string_view next_segment(std::string_view path, std::size_t& at, PathRules rules) {
    while (at < path.size() && is_separator(path[at], rules)) ++at;
    const std::size_t start = at;
    while (at < path.size() && !is_separator(path[at], rules)) ++at;
    return path.substr(start, at - start);
}

// A root's segment and the separator after it.
void append_segment(std::string& root, std::string_view segment) {
    root.append(segment);
    root.push_back('\\');
}

Root windows_root(std::string_view path) {
    constexpr PathRules rules = PathRules::windows;
    Root root;
    const auto sep = [&](std::size_t i) { return i < path.size() && is_separator(path[i], rules); };

    // \\?\ and \\.\ : the device namespace. Its first segment (a drive, a
    // volume, "UNC" and its share) is part of the root.
    if (sep(0) && sep(1) && path.size() >= 3 && (path[2] == '?' || path[2] == '.') && (path.size() == 3 || sep(3))) {
        root.kind = Root::Kind::device;
        root.anchored = true;
        root.text.assign(2, '\\');
        root.text.push_back(path[2]);
        root.text.push_back('\\');
        std::size_t at = 3;
        const std::string_view first = next_segment(path, at, rules);
        if (equal_ignoring_case(first, "UNC")) {
            append_segment(root.text, first);
            const std::string_view server = next_segment(path, at, rules);
            const std::string_view share = next_segment(path, at, rules);
            if (!server.empty()) append_segment(root.text, server);
            if (!share.empty()) append_segment(root.text, share);
        } else if (!first.empty()) {
            append_segment(root.text, first);
        }
        root.rest_at = at;
        return root;
    }
    // \\server\share
    if (sep(0) && sep(1)) {
        root.kind = Root::Kind::unc;
        root.anchored = true;
        std::size_t at = 2;
        const std::string_view server = next_segment(path, at, rules);
        const std::string_view share = next_segment(path, at, rules);
        root.text.assign(2, '\\');
        append_segment(root.text, server);
        if (!share.empty()) append_segment(root.text, share);
        root.rest_at = at;
        return root;
    }
    // C:\ and the drive-relative C:
    if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
        root.text = std::string(path.substr(0, 2));
        if (sep(2)) {
            root.kind = Root::Kind::drive;
            root.anchored = true;
            root.text += "\\";
            root.rest_at = 3;
        } else {
            root.kind = Root::Kind::drive_relative;
            root.rest_at = 2;
        }
        return root;
    }
    // \x: the root of the current drive or share
    if (sep(0)) {
        root.kind = Root::Kind::root_relative;
        root.anchored = true;
        root.text.assign(1, '\\');
        root.rest_at = 1;
        return root;
    }
    return root;
}

Root posix_root(std::string_view path) {
    Root root;
    if (!path.empty() && path[0] == '/') {
        root.kind = Root::Kind::drive;
        root.anchored = true;
        root.text.assign(1, '/');
        root.rest_at = 1;
    }
    return root;
}

std::string clean(std::string_view path, PathRules rules) {
    const Root root = rules == PathRules::windows ? windows_root(path) : posix_root(path);
    std::vector<std::string_view> segments;
    std::size_t at = root.rest_at;
    while (at < path.size()) {
        const std::string_view segment = next_segment(path, at, rules);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!root.anchored) {
                segments.push_back(segment);  // a relative path may start above its folder
            }
            continue;
        }
        segments.push_back(segment);
    }
    const char separator = rules == PathRules::windows ? '\\' : '/';
    std::string out = root.text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += separator;
        out += segments[i];
    }
    if (out.empty() && !path.empty()) out.assign(1, '.');
    return out;
}

}  // namespace

std::string normalise_path(std::string_view path, PathRules rules) { return clean(path, rules); }

std::string absolute_path(std::string_view path, std::string_view current_folder, PathRules rules,
                          const DriveFolder& drive_folder) {
    const std::string current = clean(current_folder, rules);
    const auto joined = [&](std::string_view base, std::string_view tail) {
        std::string whole(base);
        whole.push_back('/');
        whole.append(tail);
        return clean(whole, rules);
    };
    if (rules == PathRules::posix) {
        if (!path.empty() && path[0] == '/') return clean(path, rules);
        return joined(current, path);
    }
    const Root root = windows_root(path);
    switch (root.kind) {
        case Root::Kind::device:
        case Root::Kind::unc:
        case Root::Kind::drive:
            return clean(path, rules);
        case Root::Kind::root_relative:
            return joined(windows_root(current).text, path.substr(root.rest_at));
        case Root::Kind::drive_relative: {
            const char letter = ascii_upper(path[0]);
            const Root current_root = windows_root(current);
            std::string base;
            if (current_root.kind == Root::Kind::drive &&
                ascii_upper(current[0]) == letter) {
                base = current;
            } else {
                std::string remembered = drive_folder ? drive_folder(letter) : std::string();
                const Root remembered_root = windows_root(remembered);
                // Only a folder on that very drive will do.
                if (remembered_root.kind == Root::Kind::drive &&
                    ascii_upper(remembered[0]) == letter) {
                    base = std::move(remembered);
                } else {
                    base.assign(path.substr(0, 2)).push_back('\\');
                }
            }
            return joined(base, path.substr(root.rest_at));
        }
        case Root::Kind::relative:
            break;
    }
    return joined(current, path);
}

}  // namespace orvane::text

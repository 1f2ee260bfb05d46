// The pure part of the child environment, the same on every platform.
#include "platform/environment.h"

#include <algorithm>

#include "text/ascii_case.h"

namespace orvane::platform {

namespace {

bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
    return ignore_case ? text::equal_ignoring_case(a, b) : a == b;
}

// The name of one entry. Windows keeps per-drive folders in entries such as
// "=C:=C:\work", so an "=" in the first place belongs to the name.
std::string_view entry_name(std::string_view entry) {
    const std::size_t equals = entry.find('=', 1);
    return entry.substr(0, equals == std::string_view::npos ? entry.size() : equals);
}

// Where the first entry that sets `name` is; environment.size() when none does.
std::size_t entry_index(const Environment& environment, std::string_view name, EnvironmentRules rules) {
    const auto found = std::find_if(environment.begin(), environment.end(), [&](const std::string& entry) {
        const std::string_view entry_has = entry_name(entry);
        return entry_has.size() < entry.size() && same_text(entry_has, name, rules.ignore_case);
    });
    return static_cast<std::size_t>(found - environment.begin());
}

}  // namespace

std::optional<std::string> environment_value(const Environment& environment, std::string_view name,
                                             EnvironmentRules rules) {
    const std::size_t at = entry_index(environment, name, rules);
    if (at == environment.size()) return std::nullopt;
    return environment[at].substr(entry_name(environment[at]).size() + 1);
}

Environment with_folders_first_on_path(Environment environment, const std::vector<std::string>& folders,
                                       EnvironmentRules rules) {
    if (folders.empty()) return environment;
    std::string front;
    for (const std::string& folder : folders) {
        if (!front.empty()) front += rules.path_separator;
        front += folder;
    }
    const std::size_t at = entry_index(environment, "PATH", rules);
    if (at == environment.size()) {
        environment.push_back("PATH=" + front);
        return environment;
    }
    std::string& path = environment[at];
    const std::size_t value_start = entry_name(path).size() + 1;
    const std::string_view value = std::string_view(path).substr(value_start);
    // How many of the folders PATH begins with, and where the entries after them start.
    std::size_t matched = 0;
    std::size_t rest_at = 0;
    while (!value.empty() && matched < folders.size() && rest_at <= value.size()) {
        const std::size_t end = std::min(value.find(rules.path_separator, rest_at), value.size());
        if (!same_text(value.substr(rest_at, end - rest_at), folders[matched], rules.ignore_case)) break;
        ++matched;
        rest_at = end + 1;
    }
    if (matched == folders.size()) return environment;
    std::string entry = path.substr(0, value_start);  // the name as it was written
    entry += front;
    if (!value.empty() && rest_at <= value.size()) {
        entry += rules.path_separator;
        entry += value.substr(rest_at);
    }
    path = std::move(entry);
    return environment;
}

}  // namespace orvane::platform

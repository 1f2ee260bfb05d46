#pragma once
// The environment that child processes get. The process's own environment is
// read once, early at start-up, and never written afterwards: each child gets
// an environment built from that snapshot and handed to it explicitly, so no
// thread ever changes what another thread (or a library) is reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// "NAME=value" entries, in UTF-8.
using Environment = std::vector<std::string>;

// How a platform writes its search path and names its variables.
struct EnvironmentRules {
    char path_separator;     // ':' or ';'
    bool ignore_case;        // in names and folders alike: on Windows "Path" is PATH
};
inline constexpr EnvironmentRules POSIX_RULES{':', false};
inline constexpr EnvironmentRules WINDOWS_RULES{';', true};
EnvironmentRules native_environment_rules();

// The process environment as it was at start-up: taken by
// capture_start_environment, or when first asked for. main captures it before
// any thread starts; nothing may capture it while other threads read it.
void capture_start_environment();
const Environment& start_environment();

// The value of `name` (the first entry that sets it); nullopt when unset.
std::optional<std::string> environment_value(const Environment& environment, std::string_view name,
                                             EnvironmentRules rules = native_environment_rules());

// `environment` with `folders` as the first entries of PATH, in their order.
// PATH is left as it is when it begins with them already; when it begins
// with only some of them, those are not repeated. Created when unset.
Environment with_folders_first_on_path(Environment environment, const std::vector<std::string>& folders,
                                       EnvironmentRules rules = native_environment_rules());

}  // namespace orvane::platform

#include "platform/environment.h"

#include <unistd.h>

namespace orvane::platform {

EnvironmentRules native_environment_rules() { return POSIX_RULES; }

const Environment& start_environment() {
    static const Environment snapshot = [] {
        Environment entries;
        for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
        return entries;
    }();
    return snapshot;
}

}  // namespace orvane::platform

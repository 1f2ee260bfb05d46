#include "platform/environment.h"

#include <unistd.h>

namespace orvane::platform {

EnvironmentRules native_environment_rules() { return POSIX_RULES; }

namespace {

Environment read_environment() {
    Environment entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

Environment& snapshot() {
    static Environment taken = read_environment();
    return taken;
}

}  // namespace

void capture_start_environment() { snapshot() = read_environment(); }

const Environment& start_environment() { return snapshot(); }

}  // namespace orvane::platform

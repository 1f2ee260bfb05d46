#include "platform/environment.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/linux/own_environment.h"

namespace orvane::platform {

EnvironmentRules native_environment_rules() { return POSIX_RULES; }

namespace {

std::vector<std::string>& hidden_names() {
    static std::vector<std::string> names;
    return names;
}

bool hidden(std::string_view entry) {
    for (const std::string& name : hidden_names()) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
    }
    return false;
}

Environment read_environment() {
    Environment entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!hidden(*entry)) entries.emplace_back(*entry);
    }
    return entries;
}

Environment& snapshot() {
    static Environment taken = read_environment();
    return taken;
}

}  // namespace

void hide_from_children(const char* name) { hidden_names().emplace_back(name); }

void capture_start_environment() { snapshot() = read_environment(); }

const Environment& start_environment() { return snapshot(); }

}  // namespace orvane::platform

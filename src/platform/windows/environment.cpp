#include "platform/environment.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/wide.h"

namespace orvane::platform {

EnvironmentRules native_environment_rules() { return WINDOWS_RULES; }

namespace {

Environment read_environment() {
    Environment entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        entries.push_back(windows::narrow(entry));
    }
    FreeEnvironmentStringsW(block);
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

#include "platform/environment.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/wide.h"

namespace orvane::platform {

EnvironmentRules native_environment_rules() { return WINDOWS_RULES; }

const Environment& start_environment() {
    static const Environment snapshot = [] {
        Environment entries;
        wchar_t* block = GetEnvironmentStringsW();
        if (!block) return entries;
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            entries.push_back(windows::narrow(entry));
        }
        FreeEnvironmentStringsW(block);
        return entries;
    }();
    return snapshot;
}

}  // namespace orvane::platform

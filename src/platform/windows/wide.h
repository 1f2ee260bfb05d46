#pragma once
// UTF-8 <-> UTF-16 for the wide Windows API, and the system's own wording
// of an error. Internal to the Windows layer.

#include <string>
#include <string_view>

namespace orvane::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// GetLastError() as the system words it, without the trailing line end.
std::string last_error_text();
std::string error_text(unsigned long code);

}  // namespace orvane::platform::windows

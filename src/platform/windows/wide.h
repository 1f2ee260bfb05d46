#pragma once
// UTF-8 <-> UTF-16 for the wide Windows API. Internal to the Windows layer.

#include <string>
#include <string_view>

namespace orvane::platform::windows {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace orvane::platform::windows

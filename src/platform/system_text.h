#pragma once
// Text in the system's default code page, as a hand-edited file holds it.

#include <string>
#include <string_view>

namespace orvane::platform {

// `bytes` in the system's default code page, as UTF-8: on Windows the
// ANSI code page (1252 on a Western European system, so 0xE9 is "é"); on
// Linux the locale is UTF-8 and the bytes are returned as they are.
std::string system_text_to_utf8(std::string_view bytes);

}  // namespace orvane::platform

#include "platform/system_text.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

std::string system_text_to_utf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), size);
    return windows::narrow(wide);
}

}  // namespace orvane::platform

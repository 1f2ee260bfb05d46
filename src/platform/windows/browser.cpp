#include "platform/browser.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

bool open_in_browser(const std::string& address) {
    // Some URL handlers are COM objects; this thread may not have COM yet.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide = windows::widen(address);
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;  // ShellExecute's way of saying success
}

}  // namespace orvane::platform

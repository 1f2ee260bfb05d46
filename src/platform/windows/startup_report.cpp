#include "platform/startup_report.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

void report_startup_failure(const std::string& message) {
    // A starter that redirected our standard error (a script, a test) reads it there.
    const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output && error_output != INVALID_HANDLE_VALUE) {
        const std::string line = message + "\r\n";
        DWORD written = 0;
        WriteFile(error_output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    MessageBoxW(nullptr, windows::widen(message).c_str(), L"Orvane",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace orvane::platform

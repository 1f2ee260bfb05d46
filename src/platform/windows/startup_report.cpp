#include "platform/startup_report.h"

#include <windows.h>

#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

// Standard error as the starter handed it over; nullptr when there is none.
HANDLE standard_error() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void write_line(HANDLE output, const std::string& text) {
    const std::string line = text + "\r\n";
    DWORD written = 0;
    WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void report_startup_failure(const std::string& message) {
    // A starter that redirected our standard error (a script, a test) reads it there.
    if (const HANDLE output = standard_error()) write_line(output, message);
    MessageBoxW(nullptr, windows::widen(message).c_str(), L"Orvane",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void report_to_terminal(const std::string& line) {
    const HANDLE output = standard_error();
    // NUL is a character device as well; only a console has a console mode.
    DWORD mode = 0;
    if (output && GetFileType(output) == FILE_TYPE_CHAR && GetConsoleMode(output, &mode)) {
        write_line(output, line);
    }
}

std::string_view terminal_interrupt_key() { return {}; }

}  // namespace orvane::platform

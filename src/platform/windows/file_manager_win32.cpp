// Reveal in the file manager: "explorer /select,<path>", started directly
// (no command interpreter), without a console window, and waited for.
#include <windows.h>

#include <string>

#include "platform/file_manager.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

std::wstring explorer_path() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"";
    return std::wstring(folder, length) + L"\\explorer.exe";
}

}  // namespace

void reveal_in_file_manager(const std::string& item) {
    // The full path of explorer.exe: never one found first on the search path.
    const std::wstring program = explorer_path();
    if (program.empty()) return;
    // Explorer reads its own command line: the select option and the path
    // form one argument, the path quoted. A Windows path cannot hold a
    // double quote, so the quoting cannot be broken out of, and the option
    // prefix keeps the path from reading as an option of its own.
    std::wstring command_line = L"explorer /select,\"" + windows::widen(item) + L"\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        return;  // silent, as every reveal failure
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);  // its exit status means nothing
    CloseHandle(process.hProcess);
}

}  // namespace orvane::platform

// Opening a file with its associated program: the shell's "open" verb.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/default_program.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

void open_with_default_program(const std::string& file) {
    // ShellExecute may hand the file to a shell extension, which needs COM on
    // the calling thread (the function's documentation says so); a request
    // thread has none of its own, so it gets it for the call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring path = windows::widen(file);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns once the file has been handed over, since
    // COM is released right after it.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);  // silent, as every reveal failure
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace orvane::platform

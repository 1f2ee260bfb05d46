#include "platform/tool_files.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

class HandleLock : public FileLock {
public:
    explicit HandleLock(HANDLE handle) : handle_(handle) {}
    ~HandleLock() override { CloseHandle(handle_); }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

std::optional<std::filesystem::path> system_zip_reader() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0 || n >= folder.size()) return std::filesystem::path(L"C:\\Windows\\System32\\tar.exe");
    folder.resize(n);
    return std::filesystem::path(folder) / L"tar.exe";
}

bool make_executable(const std::filesystem::path&, std::string&) { return true; }

bool replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target,
                  std::string& error) {
    if (MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_SHARING_VIOLATION) {
        error = windows::last_error_text();
        return false;
    }
    // A running .exe cannot be overwritten but can be renamed: move it aside
    // (it is removed the next time) and put the new one in its place.
    const std::filesystem::path aside =
        target.parent_path() / (L"." + target.stem().wstring() + L"-old" + target.extension().wstring());
    DeleteFileW(aside.c_str());
    if (!MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = windows::last_error_text();
        return false;
    }
    if (MoveFileExW(replacement.c_str(), target.c_str(), 0)) return true;
    error = windows::last_error_text();
    MoveFileExW(aside.c_str(), target.c_str(), 0);  // put the old one back
    return false;
}

FileLockAttempt try_lock_file(const std::filesystem::path& file) {
    FileLockAttempt attempt;
    // No sharing: a second open anywhere fails while this handle lives.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        attempt.held_elsewhere = GetLastError() == ERROR_SHARING_VIOLATION;
        attempt.error = windows::last_error_text();
        return attempt;
    }
    attempt.lock = std::make_unique<HandleLock>(handle);
    return attempt;
}

}  // namespace orvane::platform

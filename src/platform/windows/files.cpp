#include "platform/files.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "platform/windows/wide.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

class HandleHold final : public HeldLock {
public:
    explicit HandleHold(HANDLE handle) : handle_(handle) {}
    HandleHold(const HandleHold&) = delete;
    HandleHold& operator=(const HandleHold&) = delete;
    ~HandleHold() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

bool is_folder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the part of `path` that names folders to make begins: after the
// drive, the \\?\ prefix with its drive or volume, or the server and share.
std::size_t root_length(const std::wstring& path) {
    const auto after_parts = [&path](std::size_t from, int parts) {
        std::size_t at = from;
        for (int i = 0; i < parts; ++i) {
            at = path.find(L'\\', at);
            if (at == std::wstring::npos) return path.size();
            ++at;
        }
        return at;
    };
    const std::wstring_view view(path);
    if (view.starts_with(L"\\\\?\\UNC\\")) return after_parts(8, 2);   // \\?\UNC\server\share\.
    if (view.starts_with(L"\\\\?\\") || view.starts_with(L"\\\\.\\")) return after_parts(4, 1);  // \\?\C:\.
    if (view.starts_with(L"\\\\")) return after_parts(2, 2);          // \\server\share\.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
    return 0;
}

}  // namespace

MoveOutcome move_without_replacing(const fs::path& from, const fs::path& to) {
    // No MOVEFILE_REPLACE_EXISTING: a taken name fails, and `from` stays.
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return {MoveResult::moved, {}};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {MoveResult::target_exists, {}};
    return {MoveResult::failed, windows::error_text(error)};
}

std::optional<std::string> make_folders(const fs::path& folder) {
    // libstdc++'s create_directories walks into the \\?\ prefix itself, so
    // the folders are made one by one from the root down.
    std::wstring path = folder.native();
    for (auto& c : path) {
        if (c == L'/') c = L'\\';
    }
    while (path.size() > 1 && path.back() == L'\\') path.pop_back();
    std::size_t at = root_length(path);
    while (at < path.size()) {
        std::size_t end = path.find(L'\\', at);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring step = path.substr(0, end);
        if (end > at && !CreateDirectoryW(step.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            // A share's root or a folder we may not make but that is there.
            if (!is_folder(step)) return windows::error_text(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
        }
        at = end + 1;
    }
    return std::nullopt;
}

void set_folder_hidden(const fs::path& folder, bool hidden) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(folder.c_str(),
                       hidden ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN});
}

std::unique_ptr<HeldLock> create_held_lock(const fs::path& file, const std::string& content) {
    // Shared with nobody from the moment it exists: the creation is the lock.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto hold = std::make_unique<HandleHold>(handle);
    DWORD written = 0;
    if (!WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
        written != content.size()) {
        return nullptr;
    }
    return hold;
}

bool lock_file_is_free(const fs::path& file, const std::string& content) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::string read(content.size() + 1, '\0');
    DWORD n = 0;
    const bool ok = ReadFile(handle, read.data(), static_cast<DWORD>(read.size()), &n, nullptr) != 0;
    CloseHandle(handle);
    return ok && n == content.size() && read.compare(0, content.size(), content) == 0;
}

}  // namespace orvane::platform

#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <random>
#include <algorithm>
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

namespace {

// A descriptor whose access list grants the current user alone, and takes
// nothing from the folders above. Freed with LocalFree.
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size);
        LPWSTR sid = nullptr;
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr);
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    ~OwnerOnly() {
        if (descriptor) LocalFree(descriptor);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
};

}  // namespace

std::optional<std::string> write_file_atomically(const fs::path& file, std::string_view content, FileAccess access) {
    std::random_device random;
    const auto number = (static_cast<unsigned long long>(random()) << 32) | random();
    fs::path temporary = file.parent_path();
    temporary /= L"." + file.filename().wstring() + L"." + std::to_wstring(number) + L".tmp";
    const OwnerOnly owner_only;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, owner_only.descriptor, FALSE};
    const bool private_file = access == FileAccess::owner_only;
    if (private_file && !owner_only.descriptor) return windows::last_error_text();
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, private_file ? &attributes : nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return windows::last_error_text();
    bool written = true;
    while (written && !content.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 20));
        DWORD n = 0;
        written = WriteFile(handle, content.data(), chunk, &n, nullptr) && n > 0;
        content.remove_prefix(n);
    }
    // On the disk before the name points at it.
    if (written) written = FlushFileBuffers(handle) != 0;
    const std::string write_error = written ? std::string() : windows::last_error_text();
    CloseHandle(handle);
    // A reader that has the old file open (without delete sharing) holds
    // up its replacement for a moment: tried again a few times.
    for (int attempt = 0; written && attempt < 20; ++attempt) {
        if (MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return std::nullopt;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
        Sleep(10);
    }
    const std::string error = written ? windows::last_error_text() : write_error;
    DeleteFileW(temporary.c_str());
    return error;
}

std::optional<std::string> make_private_folder(const fs::path& folder) {
    if (auto failed = make_folders(folder)) return failed;
    const OwnerOnly owner_only;
    if (!owner_only.descriptor) return windows::last_error_text();
    // Also for a folder that was there: its access list is replaced, and
    // what is inside inherits the new one.
    if (!SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          owner_only.descriptor)) {
        return windows::last_error_text();
    }
    return std::nullopt;
}

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
    // The name's own entry: a link or junction is opened as itself.
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace orvane::platform

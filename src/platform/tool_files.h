#pragma once
// File operations for replacing a program in place.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

// Lets the owner run the file (chmod 0755 here; nothing to do on Windows).
[[nodiscard]] bool make_executable(const std::filesystem::path& file, std::string& error);

// Puts `replacement` in place of `target` in one step, so a reader sees the
// old file or the new one and never neither. On Windows a target that is
// running is moved aside first. Both must be in the same folder.
[[nodiscard]] bool replace_file(const std::filesystem::path& replacement,
                                const std::filesystem::path& target, std::string& error);

// The system's own tar, which also reads zip files: Windows' tar.exe in
// its system folder, named by full path and never looked up on PATH.
// nullopt where Orvane fetches no tools from zip files (Linux: FFmpeg comes
// from the distribution). The file itself may still be missing.
std::optional<std::filesystem::path> system_zip_reader();

// An exclusive lock held through an open lock file, released when the object
// goes, also when the process dies.
class FileLock {
public:
    virtual ~FileLock() = default;
};

struct FileLockAttempt {
    std::unique_ptr<FileLock> lock;  // nullptr when not taken
    bool held_elsewhere = false;     // another process (or object) holds it
    std::string error;               // otherwise why the lock file could not be used
};

[[nodiscard]] FileLockAttempt try_lock_file(const std::filesystem::path& file);

}  // namespace orvane::platform

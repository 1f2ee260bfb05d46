#pragma once
// File-system steps whose exact meaning differs between platforms: a move
// that never replaces, making a folder with its missing parents, hiding a
// folder, and a lock that a process holds until it ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

enum class MoveResult { moved, target_exists, failed };

struct MoveOutcome {
    MoveResult result = MoveResult::failed;
    std::string error;  // the system's description when it failed
};

// Moves `from` to `to` on the same file system, never replacing a file or
// folder that is there: `target_exists` then, and `from` stays where it was.
// Linux: renameat2(RENAME_NOREPLACE), or link then unlink where the file
// system lacks it; Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.
[[nodiscard]] MoveOutcome move_without_replacing(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Makes `folder` and whatever parents it lacks. Understands Windows'
// extended-length (\\?\C:\..., \\?\UNC\server\share\...) and UNC forms.
// The system's description of the failure when it cannot.
[[nodiscard]] std::optional<std::string> make_folders(const std::filesystem::path& folder);

// Sets or clears a folder's hidden mark where the system has one (Windows);
// names starting with a dot are hidden elsewhere already.
void set_folder_hidden(const std::filesystem::path& folder, bool hidden);

// A lock file that this process holds until release or until it ends, by
// whatever way: another process sees it held (lock_file_is_free false).
class HeldLock {
public:
    virtual ~HeldLock() = default;
};

// Creates `file` (which must not exist yet), writes `content` into it and
// holds it. Null when it cannot.
[[nodiscard]] std::unique_ptr<HeldLock> create_held_lock(const std::filesystem::path& file,
                                                        const std::string& content);

// True when `file` exists, holds exactly `content`, and no process holds it.
// A lock file still being written, or one held, is not free.
[[nodiscard]] bool lock_file_is_free(const std::filesystem::path& file, const std::string& content);

}  // namespace orvane::platform

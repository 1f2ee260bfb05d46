#pragma once
// File-system steps whose exact meaning differs between platforms: a move
// that never replaces, making a folder with its missing parents, hiding a
// folder, a lock that a process holds until it ends, a file replaced whole,
// and a folder only its owner may enter.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Who may read a file that Orvane writes for itself.
enum class FileAccess { usual, owner_only };

// Replaces `file` whole with `content`: written to a new file beside it,
// flushed to the disk, renamed over it, and the folder flushed after the
// rename, so that a reader, or the next start after a kill or a power cut,
// finds the old content or the new and never a part or an empty file.
// Linux: fsync of the file and the folder; Windows: FlushFileBuffers and
// MoveFileExW with MOVEFILE_WRITE_THROUGH. nullopt when written, else the
// system's description of what failed ("Permission denied"); the old file
// is then as it was and nothing is left beside it.
[[nodiscard]] std::optional<std::string> write_file_atomically(const std::filesystem::path& file,
                                                               std::string_view content,
                                                               FileAccess access = FileAccess::usual);

// Makes `folder` (and its parents) and leaves it open to its owner only:
// mode 0700 here, also for a folder that was there already; on Windows an
// access list that grants the current user alone. The system's description
// when it cannot.
[[nodiscard]] std::optional<std::string> make_private_folder(const std::filesystem::path& folder);

// What tells one file from another while it exists: device and inode here,
// volume serial and file index on Windows. Links are not followed, so a
// link put in a file's place never has the file's identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file `path` names itself; nullopt for a link,
// a folder, anything else, or a name that is not there.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

}  // namespace orvane::platform

#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

MoveOutcome failed(int error) { return {MoveResult::failed, std::strerror(error)}; }

// The file system knows no hard links (FAT, some network shares): a name
// reserved by creating it exclusively is ours to replace by the rename.
MoveOutcome move_over_placeholder(const fs::path& from, const fs::path& to) {
    const int fd = ::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? MoveOutcome{MoveResult::target_exists, {}} : failed(errno);
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return failed(error);
    }
    return {MoveResult::moved, {}};
}

class FlockHold final : public HeldLock {
public:
    explicit FlockHold(int fd) : fd_(fd) {}
    FlockHold(const FlockHold&) = delete;
    FlockHold& operator=(const FlockHold&) = delete;
    ~FlockHold() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

MoveOutcome move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {MoveResult::moved, {}};
    }
    if (errno == EEXIST) return {MoveResult::target_exists, {}};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return failed(errno);
    // No RENAME_NOREPLACE here: a link fails on a taken name, and the
    // unlink then leaves the file under its new name only.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {MoveResult::moved, {}};
    }
    if (errno == EEXIST) return {MoveResult::target_exists, {}};
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) {
        return move_over_placeholder(from, to);
    }
    return failed(errno);
}

std::optional<std::string> make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

void set_folder_hidden(const fs::path&, bool) {}

std::unique_ptr<HeldLock> create_held_lock(const fs::path& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    auto hold = std::make_unique<FlockHold>(fd);
    // Blocking: a look by lock_file_is_free holds it for a moment only. Until
    // the content is written, that look does not count the file as free.
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) return nullptr;
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return nullptr;
    return hold;
}

bool lock_file_is_free(const fs::path& file, const std::string& content) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool is_free = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        std::string read(content.size() + 1, '\0');
        const ssize_t n = ::read(fd, read.data(), read.size());
        is_free = n == static_cast<ssize_t>(content.size()) && read.compare(0, content.size(), content) == 0;
    }
    ::close(fd);
    return is_free;
}

namespace {

// A name beside `file` that nobody else picks: the file's own name, a dot
// before it so that listings pass over it, and a random number.
fs::path temporary_beside(const fs::path& file) {
    std::random_device random;
    const auto number = (static_cast<unsigned long long>(random()) << 32) | random();
    fs::path temporary = file.parent_path();
    temporary /= "." + file.filename().string() + "." + std::to_string(number) + ".tmp";
    return temporary;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> write_file_atomically(const fs::path& file, std::string_view content, FileAccess access) {
    const fs::path temporary = temporary_beside(file);
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0666;  // less the umask
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return std::strerror(errno);
    // Written and on the disk before the name points at it: otherwise a
    // power cut after the rename can leave the name on an empty file.
    if (!write_all(fd, content) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::strerror(error);
    }
    // The rename itself is on the disk once the folder is.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        // Some file systems refuse to flush a folder (EINVAL); the file is in place all the same.
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
    return std::nullopt;
}

std::optional<std::string> make_private_folder(const fs::path& folder) {
    if (auto failed = make_folders(folder)) return failed;
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0) return std::strerror(errno);
    // Not through a link: the mode set is the folder's own.
    if (!S_ISDIR(seen.st_mode)) return std::strerror(ENOTDIR);
    if ((seen.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::strerror(errno);
    return std::nullopt;
}

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
}

}  // namespace orvane::platform

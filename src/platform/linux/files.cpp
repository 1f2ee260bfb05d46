#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

}  // namespace orvane::platform

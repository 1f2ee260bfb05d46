#include "platform/tool_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvane::platform {

std::optional<std::filesystem::path> system_zip_reader() { return std::nullopt; }

bool make_executable(const std::filesystem::path& file, std::string& error) {
    if (::chmod(file.c_str(), 0755) == 0) return true;
    error = std::strerror(errno);
    return false;
}

bool replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target,
                  std::string& error) {
    // rename() swaps the directory entry atomically; a running copy keeps its inode.
    if (std::rename(replacement.c_str(), target.c_str()) == 0) return true;
    error = std::strerror(errno);
    return false;
}

namespace {

class FlockLock : public FileLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override { ::close(fd_); }
    FlockLock(const FlockLock&) = delete;
    FlockLock& operator=(const FlockLock&) = delete;

private:
    int fd_;
};

}  // namespace

FileLockAttempt try_lock_file(const std::filesystem::path& file) {
    FileLockAttempt attempt;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        attempt.error = std::strerror(errno);
        return attempt;
    }
    // flock locks belong to the open file, so a second open in this process
    // is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        attempt.held_elsewhere = errno == EWOULDBLOCK;
        attempt.error = std::strerror(errno);
        ::close(fd);
        return attempt;
    }
    attempt.lock = std::make_unique<FlockLock>(fd);
    return attempt;
}

}  // namespace orvane::platform

#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/line_splitter.h"

namespace orvane::platform {

namespace {

// Owns one pipe end; closes it once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// The running child; killed and reaped if its owner leaves early.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill();
            wait();
        }
    }
    void kill() { ::kill(pid_, SIGKILL); }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return -1;
    }

private:
    pid_t pid_;
};

// Closes every descriptor from 3 up except `keep`.
void close_inherited_fds(int keep) {
    if (keep > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
        return;
    }
    for (int fd = 3; fd < 4096; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(char* const* argv, int out_fd, int err_fd, int error_fd,
                             bool end_with_parent, pid_t parent) {
    if (end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    }
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Nothing else of ours (sockets, files) may leak into the child: a child
    // that outlives us would keep the listening socket bound.
    close_inherited_fds(error_fd);
    ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv);
    const int err = errno;
    [[maybe_unused]] auto n = ::write(error_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                           const LineSink& on_stdout, const LineSink& on_stderr) {
    ProcessOutcome outcome;
    if (argv.empty()) {
        outcome.start_error = "no program given";
        return outcome;
    }
    std::vector<char*> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);

    Pipe out, err, exec_error;
    if (!out.open() || !err.open() || !exec_error.open()) {
        outcome.start_error = std::strerror(errno);
        return outcome;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        outcome.start_error = std::strerror(errno);
        return outcome;
    }
    if (pid == 0) {
        exec_child(c_argv.data(), out.write.get(), err.write.get(), exec_error.write.get(),
                   options.end_with_parent, parent);
    }
    Child child(pid);
    out.write.reset();
    err.write.reset();
    exec_error.write.reset();

    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(exec_error.read.get(), &exec_errno, sizeof exec_errno)) < 0 &&
           errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        child.wait();
        outcome.start_error = std::strerror(exec_errno);
        return outcome;
    }
    outcome.started = true;

    LineSplitter out_lines(on_stdout), err_lines(on_stderr);
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    LineSplitter* splitters[2] = {&out_lines, &err_lines};
    int open_streams = 2;
    char buffer[16384];
    using Clock = std::chrono::steady_clock;
    const bool limited = options.time_limit.count() > 0;
    const auto deadline = Clock::now() + options.time_limit;
    while (open_streams > 0) {
        int wait_ms = -1;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                // Stop reading too: a grandchild may hold the pipes open.
                child.kill();
                outcome.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                splitters[i]->feed(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    out_lines.finish();
    err_lines.finish();
    outcome.exit_code = child.wait();
    return outcome;
}

}  // namespace orvane::platform

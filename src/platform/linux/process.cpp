#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/line_splitter.h"

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a tree that is asked to end (SIGTERM) may take before it is
// killed: enough for FFmpeg to finish the file it writes, short enough that
// nobody notices the wait.
constexpr auto TERMINATE_GRACE = std::chrono::seconds(2);
// A tree that is stopped on request has nothing left to finish: whatever it
// writes is thrown away, and the user waits for the answer.
constexpr auto STOP_GRACE = std::chrono::milliseconds(300);
// Without a pidfd the end of the child is noticed by looking this often.
constexpr int EXIT_CHECK_MS = 50;

// The signals that end_child_processes_on_termination_signals handles.
constexpr std::array TERMINATION_SIGNALS = {SIGTERM, SIGINT, SIGHUP};

// Process groups of the running children that end with us. Lock-free slots,
// so that an exit path or a signal handler can read them at any moment.
constexpr std::size_t GROUP_SLOTS = 64;
std::array<std::atomic<pid_t>, GROUP_SLOTS> live_groups{};  // 0: a free slot

// Our end of the watchdog's socket; -1 when there is no watchdog.
std::atomic<int> watchdog_fd{-1};

// One message to the watchdog: a group to end (add) or to forget.
struct WatchdogMessage {
    std::int32_t add;
    std::int32_t group;
};

void tell_watchdog(bool add, pid_t group) {
    const int fd = watchdog_fd.load();
    if (fd < 0) return;
    const WatchdogMessage message{add ? 1 : 0, static_cast<std::int32_t>(group)};
    // Eight bytes go in one piece; a watchdog that is gone is no reason to fail.
    [[maybe_unused]] auto n = ::send(fd, &message, sizeof message, MSG_NOSIGNAL);
}

// The watchdog's whole life: it keeps the registered groups and, once the
// socket ends (we are gone, however), kills each of them.
[[noreturn]] void watch_over_groups(int fd) {
    std::array<pid_t, GROUP_SLOTS> groups{};
    WatchdogMessage message{};
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&message) + have, sizeof message - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have < sizeof message) continue;
        have = 0;
        for (auto& slot : groups) {
            if (message.add != 0 && slot == 0) {
                slot = message.group;
                break;
            }
            if (message.add == 0 && slot == message.group) {
                slot = 0;
                break;
            }
        }
    }
    for (const pid_t group : groups) {
        if (group > 0) ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

class GroupRegistration {
public:
    // A group of 0 registers nothing.
    explicit GroupRegistration(pid_t group) {
        if (group <= 0) return;
        for (auto& slot : live_groups) {
            pid_t expected = 0;
            if (slot.compare_exchange_strong(expected, group)) {
                slot_ = &slot;
                group_ = group;
                tell_watchdog(true, group);
                return;
            }
        }
        // All slots taken: the direct child still dies with us (its death
        // signal), only what it started would not.
    }
    GroupRegistration(const GroupRegistration&) = delete;
    GroupRegistration& operator=(const GroupRegistration&) = delete;
    ~GroupRegistration() { reset(); }

    // Before the leader is reaped: after that its group id may be reused.
    void reset() {
        if (slot_) {
            slot_->store(0);
            tell_watchdog(false, group_);
        }
        slot_ = nullptr;
    }

private:
    std::atomic<pid_t>* slot_ = nullptr;
    pid_t group_ = 0;
};

// Owns one descriptor; closes it once.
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

// NULL-terminated char* arrays for exec, made before fork: the child may not
// allocate.
class CStrings {
public:
    explicit CStrings(const std::vector<std::string>& strings) {
        pointers_.reserve(strings.size() + 1);
        for (const auto& s : strings) pointers_.push_back(const_cast<char*>(s.c_str()));
        pointers_.push_back(nullptr);
    }
    [[nodiscard]] char* const* get() const { return pointers_.data(); }

private:
    std::vector<char*> pointers_;
};

// The highest descriptor number this process can hold, plus one.
int descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    }
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    return open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : INT_MAX;
}

// Closes every descriptor from 3 up except `keep`.
void close_inherited_fds(int keep, int limit) {
    if (keep > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
        return;
    }
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// Everything the child needs between fork and exec, prepared beforehand.
struct ChildSetup {
    char* const* argv;
    char* const* envp;
    int out_fd;  // -1: the null device
    int err_fd;  // -1: the null device
    int exec_error_fd;
    int descriptor_limit;
    bool own_session;  // detached: a session of its own, else a process group of its own
    bool end_with_parent;
    pid_t parent;
};

// Every signal back to its default action. An ignored signal stays ignored
// across exec: a child of a parent started with "SIGINT ignored" (a shell's
// `&`) would otherwise ignore the signal that is meant to end it. Handlers
// are reset by exec anyway; this also covers them before it.
void reset_signal_dispositions() {
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
    }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(const ChildSetup& setup) {
    reset_signal_dispositions();
    if (setup.own_session) {
        ::setsid();
    } else {
        ::setpgid(0, 0);
    }
    if (setup.end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != setup.parent) ::_exit(127);  // the parent is already gone
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    ::dup2(setup.out_fd >= 0 ? setup.out_fd : null_fd, 1);
    ::dup2(setup.err_fd >= 0 ? setup.err_fd : null_fd, 2);
    // Nothing else of ours (sockets, files) may leak into the child: a child
    // that outlives us would keep the listening socket bound.
    close_inherited_fds(setup.exec_error_fd, setup.descriptor_limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.argv[0], setup.argv, setup.envp);
    const int err = errno;
    [[maybe_unused]] auto n = ::write(setup.exec_error_fd, &err, sizeof err);
    ::_exit(127);
}

// fork with every signal blocked, so that no handler of ours runs in the
// child before exec_child has set the defaults back. -1 with errno on failure.
pid_t fork_child(const ChildSetup& setup) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(setup);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = fork_errno;
    return pid;
}

// The errno of a failed exec, or 0 once the program runs.
int read_exec_error(const Fd& exec_error) {
    int exec_errno = 0;
    ssize_t got;
    while ((got = ::read(exec_error.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(sizeof exec_errno) ? exec_errno : 0;
}

void reap(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// The running child, leader of its own process group, and the group: ended
// (terminate, then kill) and reaped if its owner leaves early. The leader is
// reaped last, so its group id cannot be taken by another process while the
// group is still being signalled.
class ChildTree {
public:
    ChildTree(pid_t pid, bool end_with_parent)
        : pid_(pid),
          exit_fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
          registration_(end_with_parent ? pid : 0) {
        // Also from this side: the group must exist before anything signals it.
        ::setpgid(pid, pid);
    }
    ChildTree(const ChildTree&) = delete;
    ChildTree& operator=(const ChildTree&) = delete;
    ~ChildTree() {
        if (pid_ <= 0) return;
        signal_group(SIGTERM);
        const auto kill_at = Clock::now() + TERMINATE_GRACE;
        while (!leader_ended() && Clock::now() < kill_at) wait_for_exit(kill_at);
        (void)reap_tree();
    }

    // Readable once the leader has ended; -1 where pidfds are not available.
    [[nodiscard]] int exit_fd() const { return exit_fd_.get(); }

    void signal_group(int sig) const { ::kill(-pid_, sig); }

    // Whether the leader has ended, without reaping it.
    [[nodiscard]] bool leader_ended() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }

    // Kills what is left of the group and reaps the leader; its wait status.
    int reap_tree() {
        signal_group(SIGKILL);
        registration_.reset();
        int status = 0;
        reap(pid_, &status);
        pid_ = -1;
        return status;
    }

private:
    void wait_for_exit(Clock::time_point until) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        const int timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, EXIT_CHECK_MS));
        pollfd fd{exit_fd_.get(), POLLIN, 0};
        (void)::poll(&fd, exit_fd_.get() >= 0 ? 1 : 0, timeout);
    }

    pid_t pid_;
    Fd exit_fd_;
    GroupRegistration registration_;
};

constexpr Clock::time_point NEVER = Clock::time_point::max();

// Milliseconds from now until the earliest of `times` (at least 0), for
// poll; -1 when all of them are NEVER.
int poll_timeout(std::initializer_list<Clock::time_point> times, Clock::time_point now) {
    const Clock::time_point at = std::min(times);
    if (at == NEVER) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

void on_termination_signal(int sig) {
    end_child_processes();
    // The handler was set with SA_RESETHAND: the default action ends us once
    // the signal, blocked while this runs, is delivered again.
    ::raise(sig);
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                           const LineSink& on_stdout, const LineSink& on_stderr) {
    ProcessOutcome outcome;
    if (argv.empty()) {
        outcome.start_error = "no program given";
        return outcome;
    }
    const CStrings c_argv(argv);
    const CStrings c_envp(options.environment ? *options.environment : start_environment());

    Pipe out, err, exec_error;
    if (!out.open() || !err.open() || !exec_error.open()) {
        outcome.start_error = std::strerror(errno);
        return outcome;
    }
    // A stop asked for from another thread wakes the loop below through this.
    const Fd stop_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_wake.get() < 0) {
        outcome.start_error = std::strerror(errno);
        return outcome;
    }
    const std::stop_callback wake_on_stop(options.stop, [&stop_wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stop_wake.get(), &one, sizeof one);
    });
    // Asked before the start (the callback above has then already run):
    // nothing is started. A stop from now on is seen by the loop.
    if (options.stop.stop_requested()) {
        outcome.stopped = true;
        outcome.start_error = "stopped before it was started";
        return outcome;
    }
    const pid_t pid = fork_child({c_argv.get(), c_envp.get(), out.write.get(), err.write.get(),
                                  exec_error.write.get(), descriptor_limit(), false,
                                  options.end_with_parent, ::getpid()});
    if (pid < 0) {
        outcome.start_error = std::strerror(errno);
        return outcome;
    }
    ChildTree child(pid, options.end_with_parent);
    out.write.reset();
    err.write.reset();
    exec_error.write.reset();

    if (const int exec_errno = read_exec_error(exec_error.read)) {
        (void)child.reap_tree();
        outcome.start_error = std::strerror(exec_errno);
        return outcome;
    }
    outcome.started = true;

    LineSplitter out_lines(on_stdout), err_lines(on_stderr);
    LineSplitter* splitters[2] = {&out_lines, &err_lines};
    pollfd fds[4] = {{out.read.get(), POLLIN, 0},
                     {err.read.get(), POLLIN, 0},
                     {child.exit_fd(), POLLIN, 0},
                     {stop_wake.get(), POLLIN, 0}};
    int open_streams = 2;
    bool leader_ended = false;
    Clock::time_point time_limit_at = NEVER;
    if (options.time_limit.count() > 0) time_limit_at = Clock::now() + options.time_limit;
    Clock::time_point kill_at = NEVER;          // SIGKILL to the group, after a SIGTERM
    Clock::time_point stop_reading_at = NEVER;  // once the leader has ended
    char buffer[16384];
    for (;;) {
        const auto now = Clock::now();
        if (fds[3].revents != 0) {
            // Stopped on request: whatever the tree does now is of no use.
            fds[3].fd = -1;
            outcome.stopped = true;
            if (leader_ended) {
                child.signal_group(SIGKILL);
                stop_reading_at = std::min(stop_reading_at, now + STOP_GRACE);
            } else {
                child.signal_group(SIGTERM);
                kill_at = std::min(kill_at, now + STOP_GRACE);
                time_limit_at = NEVER;
            }
        }
        if (!leader_ended && now >= time_limit_at) {
            outcome.timed_out = true;
            child.signal_group(SIGTERM);
            time_limit_at = NEVER;
            kill_at = now + TERMINATE_GRACE;
        }
        if (now >= kill_at) {
            child.signal_group(SIGKILL);
            kill_at = NEVER;
        }
        if (!leader_ended && child.leader_ended()) {
            leader_ended = true;
            fds[2].fd = -1;
            // What it started and left running belongs to a run that is over;
            // after a stop it has no grace left.
            child.signal_group(outcome.stopped ? SIGKILL : SIGTERM);
            kill_at = NEVER;
            // Streams still held open after the grace are held outside the
            // group or by something that ignores SIGTERM: stop waiting then.
            stop_reading_at = now + (outcome.stopped ? STOP_GRACE : TERMINATE_GRACE);
        }
        if (leader_ended && (open_streams == 0 || now >= stop_reading_at)) break;

        int timeout = poll_timeout({time_limit_at, kill_at, stop_reading_at}, now);
        if (!leader_ended && child.exit_fd() < 0) {
            timeout = timeout < 0 ? EXIT_CHECK_MS : std::min(timeout, EXIT_CHECK_MS);
        }
        if (::poll(fds, 4, timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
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
    const int status = child.reap_tree();
    // A stop asked for while the program was ending still counts.
    if (options.stop.stop_requested()) outcome.stopped = true;
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

bool start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait_at_most) {
    if (argv.empty()) return false;
    const CStrings c_argv(argv);
    const CStrings c_envp(start_environment());
    Pipe exec_error;
    if (!exec_error.open()) return false;
    const pid_t pid = fork_child({c_argv.get(), c_envp.get(), -1, -1, exec_error.write.get(),
                                  descriptor_limit(), true, false, ::getpid()});
    if (pid < 0) return false;
    exec_error.write.reset();
    if (read_exec_error(exec_error.read) != 0) {
        int status = 0;
        reap(pid, &status);
        return false;
    }

    // Reaped by a thread of its own the moment it ends: with no pipe shared,
    // nothing it started can keep it waiting.
    struct Ended {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
    };
    auto ended = std::make_shared<Ended>();
    std::thread([pid, ended] {
        int status = 0;
        reap(pid, &status);
        const std::lock_guard hold(ended->lock);
        ended->ended = true;
        ended->changed.notify_all();
    }).detach();
    if (wait_at_most.count() > 0) {
        std::unique_lock hold(ended->lock);
        ended->changed.wait_for(hold, wait_at_most, [&] { return ended->ended; });
    }
    return true;
}

void end_child_processes() noexcept {
    for (auto& slot : live_groups) {
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    }
}

void start_child_watchdog() {
    if (watchdog_fd.load() >= 0) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t middle = ::fork();
    if (middle == 0) {
        // Forked twice, so that the watchdog is nobody's child of ours and in
        // a session of its own: no terminal signal and no wait of ours meets it.
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        reset_signal_dispositions();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close(ends[0]);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        close_inherited_fds(ends[1], descriptor_limit());
        if (::chdir("/") != 0) {
            // It only keeps a socket open; any folder will do.
        }
        watch_over_groups(ends[1]);
    }
    ::close(ends[1]);
    if (middle < 0) {
        ::close(ends[0]);
        return;
    }
    int status = 0;
    reap(middle, &status);
    watchdog_fd.store(ends[0]);
}

void end_child_processes_on_termination_signals() {
    struct sigaction action{};
    action.sa_handler = on_termination_signal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : TERMINATION_SIGNALS) {
        struct sigaction current{};
        // A signal ignored from the start (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace orvane::platform

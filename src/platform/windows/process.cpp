#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stop_token>
#include <thread>

#include "platform/line_splitter.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Quotes one argument the way the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') ++it, ++backslashes;
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& arg : argv) {
        if (!line.empty()) line.push_back(L' ');
        line += quote_argument(windows::widen(arg));
    }
    return line;
}

// The environment as CreateProcessW takes it with CREATE_UNICODE_ENVIRONMENT:
// "NAME=value" entries, each ended by a NUL, and one more NUL at the end.
std::wstring environment_block(const Environment& environment) {
    std::wstring block;
    for (const auto& entry : environment) {
        block += windows::widen(entry);
        block.push_back(L'\0');
    }
    if (environment.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// The running child and its job, which holds everything the child starts.
// The whole tree is terminated if its owner leaves early.
class ChildTree {
public:
    ChildTree(HANDLE process, HANDLE job) : process_(process), job_(job) {}
    ChildTree(const ChildTree&) = delete;
    ChildTree& operator=(const ChildTree&) = delete;
    ~ChildTree() {
        if (!waited_) end_tree();
    }
    [[nodiscard]] HANDLE process() const { return process_.get(); }
    // No gentler way to end a program without a window: it is terminated.
    void end_tree() {
        if (job_) TerminateJobObject(job_.get(), 1);
        TerminateProcess(process_.get(), 1);
    }
    int wait() {
        WaitForSingleObject(process_.get(), INFINITE);
        // What it started and left running belongs to a run that is over.
        if (job_) {
            TerminateJobObject(job_.get(), 1);
            wait_until_job_is_empty();
        }
        waited_ = true;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return -1;
        return static_cast<int>(code);
    }

private:
    // TerminateJobObject only starts the ending: a process of the job keeps
    // its files open until it is really gone, and the caller may want to
    // remove them. Bounded, should the count never reach zero.
    void wait_until_job_is_empty() const {
        const ULONGLONG give_up = GetTickCount64() + 5000;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                           sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0 || GetTickCount64() >= give_up) {
                return;
            }
            Sleep(10);
        }
    }

    Handle process_;
    Handle job_;  // with end_with_parent, closing it ends the tree, also when we die
    bool waited_ = false;
};

// Reads one pipe to its end on a thread of its own. A sink that throws stops
// the reading and wakes the waiting thread, which ends the tree.
class Drain {
public:
    Drain(HANDLE pipe, const LineSink& sink, HANDLE failed) : thread_([this, pipe, &sink, failed] {
        try {
            LineSplitter lines(sink);
            char buffer[16384];
            DWORD n = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) lines.feed(buffer, n);
            lines.finish();
        } catch (...) {
            error_ = std::current_exception();
            SetEvent(failed);
        }
    }) {}
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;
    ~Drain() {
        if (thread_.joinable()) thread_.join();
    }
    void join() {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
    std::thread thread_;
};

// What a child starts with: its three standard handles, the only ones it
// inherits, and the job that is to hold it (or none).
struct ChildStart {
    HANDLE in;
    HANDLE out;
    HANDLE err;
    HANDLE job;
};

// Creates the child in its job from its first moment where the system can
// (Windows 10 and later). A child created suspended and put into its job
// only afterwards would be left suspended, in no job and holding our pipes,
// if this process ended in between; that remains the way where the system
// cannot do better.
bool create_child(const std::wstring& program, std::wstring& line, std::wstring& environment,
                  const ChildStart& start, PROCESS_INFORMATION& info) {
    const auto create = [&](bool job_at_creation) {
        HANDLE inherited[3] = {start.in, start.out, start.err};
        HANDLE job = start.job;
        const DWORD count = job_at_creation ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        std::vector<char> buffer(size);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
        if (!InitializeProcThreadAttributeList(attributes, count, 0, &size)) return false;
        const bool listed =
            UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr) &&
            (!job_at_creation || UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job,
                                                           sizeof job, nullptr, nullptr));
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = start.in;
        startup.StartupInfo.hStdOutput = start.out;
        startup.StartupInfo.hStdError = start.err;
        startup.lpAttributeList = attributes;
        const bool suspended = job && !job_at_creation;
        const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                            (suspended ? CREATE_SUSPENDED : 0);
        const bool created = listed && CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                                      environment.data(), nullptr, &startup.StartupInfo, &info);
        const DWORD error = GetLastError();
        DeleteProcThreadAttributeList(attributes);
        SetLastError(error);
        if (!created || !job) return created;
        BOOL in_job = FALSE;
        if (!IsProcessInJob(info.hProcess, job, &in_job) || !in_job) {
            // Into the job before it runs, so nothing it starts escapes the
            // job; or, where the system took the job list without acting on
            // it, as soon as it can be.
            if (!AssignProcessToJobObject(job, info.hProcess)) {
                // Outside its job it would escape a cancel and outlive us:
                // it is ended before it does anything, and the start fails.
                const DWORD assign_error = GetLastError();
                TerminateProcess(info.hProcess, 1);
                WaitForSingleObject(info.hProcess, 5000);
                CloseHandle(info.hThread);
                CloseHandle(info.hProcess);
                info = {};
                SetLastError(assign_error);
                return false;
            }
        }
        if (suspended) ResumeThread(info.hThread);
        return true;
    };
    if (!start.job) return create(false);
    if (create(true)) return true;
    // A program that cannot be started fails alike both ways; only a system
    // that knows no job list is tried the other way.
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED) return false;
    return create(false);
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv, const ProcessOptions& options,
                           const LineSink& on_stdout, const LineSink& on_stderr) {
    ProcessOutcome outcome;
    if (argv.empty()) {
        outcome.start_error = "no program given";
        return outcome;
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inheritable, 0) ||
        !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
        outcome.start_error = windows::last_error_text();
        return outcome;
    }
    Handle out_r(out_read), out_w(out_write), err_r(err_read), err_w(err_write);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));

    // Every child in a job of its own: the job holds its whole tree. A child
    // without one could not be ended with its tree, so none is started.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        outcome.start_error = windows::last_error_text();
        return outcome;
    }
    if (options.end_with_parent) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    std::wstring environment =
        environment_block(options.environment ? *options.environment : start_environment());

    // A stop asked for from another thread wakes the wait below through this.
    Handle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event) {
        outcome.start_error = windows::last_error_text();
        return outcome;
    }
    const std::stop_callback wake_on_stop(options.stop, [&stop_event] { SetEvent(stop_event.get()); });
    // Asked before the start (the callback above has then already run):
    // nothing is started. A stop from now on is seen by the wait.
    if (options.stop.stop_requested()) {
        outcome.stopped = true;
        outcome.start_error = "stopped before it was started";
        return outcome;
    }

    std::wstring line = command_line(argv);
    const std::wstring program = windows::widen(argv[0]);
    PROCESS_INFORMATION info{};
    const ChildStart start{null_in.get(), out_write, err_write, job.get()};
    bool created = create_child(program, line, environment, start, info);
    // A child that ended while the system was still loading it, before any
    // code of its own ran, comes back as an internal error (seen under Wine
    // with several programs starting at once): it is started once more.
    if (!created && GetLastError() == ERROR_INTERNAL_ERROR) {
        created = create_child(program, line, environment, start, info);
    }
    if (!created) {
        outcome.start_error = windows::last_error_text();
        return outcome;
    }
    Handle thread(info.hThread);
    ChildTree child(info.hProcess, job.release());
    outcome.started = true;

    // Our copies of the write ends must go, or the reads never see the end.
    out_w.reset();
    err_w.reset();
    null_in.reset();
    Handle sink_failed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Drain err_reader(err_read, on_stderr, sink_failed.get());
    Drain out_reader(out_read, on_stdout, sink_failed.get());
    // A failed event for the sinks only means that a throwing sink is seen
    // when its pipe ends instead of at once.
    HANDLE waits[3] = {child.process(), stop_event.get(), nullptr};
    DWORD wait_count = 2;
    if (sink_failed) waits[wait_count++] = sink_failed.get();
    const DWORD limit = options.time_limit.count() > 0
                            ? static_cast<DWORD>(std::min<long long>(options.time_limit.count(), INFINITE - 1))
                            : INFINITE;
    const DWORD woke = WaitForMultipleObjects(wait_count, waits, FALSE, limit);
    if (woke == WAIT_TIMEOUT) outcome.timed_out = true;
    if (woke == WAIT_OBJECT_0 + 1) outcome.stopped = true;
    // No gentler way to end a program without a window, so a stop ends the
    // tree at once; the wait below lasts until every process of it is gone.
    if (woke != WAIT_OBJECT_0) child.end_tree();
    outcome.exit_code = child.wait();
    // A stop asked for while the program was ending still counts.
    if (options.stop.stop_requested()) outcome.stopped = true;
    // The whole tree has ended, so both pipes are at their end now.
    out_reader.join();
    err_reader.join();
    return outcome;
}

bool start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait_at_most) {
    if (argv.empty()) return false;
    // No handle of ours is inherited, so nothing it starts holds one of ours.
    std::wstring line = command_line(argv);
    const std::wstring program = windows::widen(argv[0]);
    std::wstring environment = environment_block(start_environment());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                        &startup, &info)) {
        return false;
    }
    const Handle process(info.hProcess), thread(info.hThread);
    if (wait_at_most.count() > 0) {
        WaitForSingleObject(process.get(),
                            static_cast<DWORD>(std::min<long long>(wait_at_most.count(), INFINITE - 1)));
    }
    return true;  // closing the handles leaves nothing behind: Windows has no zombies
}

// The kill-on-close jobs end those trees when this process ends, however it ends.
void end_child_processes() noexcept {}
void end_child_processes_on_termination_signals() {}
void start_child_watchdog() {}

}  // namespace orvane::platform

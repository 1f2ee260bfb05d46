#include "platform/process.h"

#include <windows.h>

#include <memory>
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

std::string last_error_text() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? windows::narrow(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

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

// The running child; terminated if its owner leaves early.
class Child {
public:
    Child(HANDLE process, HANDLE job) : process_(process), job_(job) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!waited_) TerminateProcess(process_.get(), 1);
    }
    int wait() {
        WaitForSingleObject(process_.get(), INFINITE);
        waited_ = true;
        DWORD code = 0;
        if (!GetExitCodeProcess(process_.get(), &code)) return -1;
        return static_cast<int>(code);
    }

private:
    Handle process_;
    Handle job_;  // closing it ends the child's whole tree, also when we die
    bool waited_ = false;
};

void drain(HANDLE pipe, const LineSink& sink) {
    LineSplitter lines(sink);
    char buffer[16384];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) lines.feed(buffer, n);
    lines.finish();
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
        outcome.start_error = last_error_text();
        return outcome;
    }
    Handle out_r(out_read), out_w(out_write), err_r(err_read), err_w(err_write);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));

    // Only these three handles reach the child: never our sockets or files.
    HANDLE inherited[3] = {null_in.get(), out_write, err_write};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> attribute_buffer(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        outcome.start_error = last_error_text();
        return outcome;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = out_write;
    startup.StartupInfo.hStdError = err_write;
    startup.lpAttributeList = attributes;

    Handle job;
    // A time limit needs the job too: ending the job ends what the child started.
    if (options.end_with_parent || options.time_limit.count() > 0) {
        job.reset(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    std::wstring line = command_line(argv);
    const std::wstring program = windows::widen(argv[0]);
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                        (job ? CREATE_SUSPENDED : 0);
    const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    if (!created) {
        outcome.start_error = last_error_text();
        return outcome;
    }
    Handle thread(info.hThread);
    if (job) {
        // Into the job before it runs, so nothing it starts escapes the job.
        AssignProcessToJobObject(job.get(), info.hProcess);
        ResumeThread(info.hThread);
    }
    HANDLE job_handle = job.get();
    Child child(info.hProcess, job.release());
    outcome.started = true;

    std::thread watchdog;
    if (options.time_limit.count() > 0) {
        watchdog = std::thread([&, process = info.hProcess] {
            const auto ms = static_cast<DWORD>(options.time_limit.count());
            if (WaitForSingleObject(process, ms) == WAIT_TIMEOUT) {
                outcome.timed_out = true;
                if (!job_handle || !TerminateJobObject(job_handle, 1)) TerminateProcess(process, 1);
            }
        });
    }

    // Our copies of the write ends must go, or the reads never see the end.
    out_w.reset();
    err_w.reset();
    null_in.reset();
    std::thread err_reader([&] { drain(err_read, on_stderr); });
    drain(out_read, on_stdout);
    err_reader.join();
    if (watchdog.joinable()) watchdog.join();
    outcome.exit_code = child.wait();
    return outcome;
}

}  // namespace orvane::platform

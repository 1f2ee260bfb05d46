#pragma once
// Child processes started from an argument vector, never through a shell.
//
// A child of run_process owns a tree: the program and everything it starts
// (yt-dlp starts FFmpeg) live and end together. On Linux the tree is a
// process group of its own, on Windows a job object.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace orvane::platform {

struct ProcessOptions {
    // End the child's tree when this process ends, also when it ends at once
    // through end_child_processes or is killed. On Linux the direct child's
    // death signal is tied to the spawning thread, so spawn from the thread
    // that also waits for the child.
    bool end_with_parent = false;
    // End the tree (terminate, then kill) once it has run this long; 0: never.
    std::chrono::milliseconds time_limit{0};
    // The child's whole environment; nullopt: this process's start-up one.
    std::optional<Environment> environment = std::nullopt;
    // A stop asked for here, from any thread, ends the whole tree at once
    // (Linux: SIGTERM to the group, a short grace, SIGKILL; Windows: the job
    // is terminated) and the run returns with `stopped`. A stop asked for
    // before the start means the program is never started.
    std::stop_token stop = {};
};

// Called once per complete output line, without its line end ("\n", "\r\n"
// or a lone "\r", which tools use to redraw a status line).
using LineSink = std::function<void(std::string_view line)>;

struct ProcessOutcome {
    bool started = false;
    std::string start_error;  // why the program could not be started
    int exit_code = -1;       // exit status; -1 when ended by a signal
    int signal = 0;           // the signal that ended it (Linux), else 0
    bool timed_out = false;   // ended because time_limit ran out
    // options.stop was asked for before the run returned (the tree was then
    // ended at once), or before the program could be started.
    bool stopped = false;
};

// Runs argv[0] (a full path) with the given arguments, drains stdout and
// stderr concurrently so a full pipe never blocks the child, and waits for it.
// Either sink may be empty: that stream is then read and dropped. When the
// program ends, whatever it started and left running is ended too; should a
// sink throw, the whole tree is ended before the exception leaves. When it
// returns, every process of the tree has been killed; on Windows, where a
// file held open cannot be removed, they are also gone.
[[nodiscard]] ProcessOutcome run_process(const std::vector<std::string>& argv,
                                         const ProcessOptions& options,
                                         const LineSink& on_stdout,
                                         const LineSink& on_stderr);

// Starts a program that may outlive us (browser, file manager, openers):
// its output goes to the null device, so it shares no pipe with us, and it
// is reaped as soon as it ends, whatever it started. Waits up to `wait_at_most`
// for it to end. Returns false when it could not be started.
bool start_detached(const std::vector<std::string>& argv,
                    std::chrono::milliseconds wait_at_most = std::chrono::milliseconds(0));

// Kills the tree of every running child started with end_with_parent, at
// once. For the immediate exits, right before the process ends; safe to call
// from a signal handler.
void end_child_processes() noexcept;

// Ends those trees also when this process is ended by SIGTERM, SIGINT or
// SIGHUP (a child in a group of its own no longer gets the terminal's
// signals). A no-op where the system ends them by itself.
void end_child_processes_on_termination_signals();

// Ends those trees also when this process is killed outright (SIGKILL),
// where nothing of ours runs any more: on Linux a small process of its own,
// no child of ours, holds a socket to us and ends every registered group
// when that socket closes. A no-op on Windows, whose kill-on-close jobs do
// the same. Call once at start-up, before any other thread runs.
void start_child_watchdog();

}  // namespace orvane::platform

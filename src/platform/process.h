#pragma once
// Child processes started from an argument vector, never through a shell.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct ProcessOptions {
    // End the child when this process ends (yt-dlp must not outlive us).
    // On Linux the signal is tied to the spawning thread, so spawn from the
    // thread that also waits for the child.
    bool end_with_parent = false;
    // Killed when it runs longer than this; 0 means no limit.
    std::chrono::milliseconds time_limit{0};
};

// Called once per complete output line, without its line end ("\n" or "\r\n").
using LineSink = std::function<void(std::string_view line)>;

struct ProcessOutcome {
    bool started = false;
    std::string start_error;  // why the program could not be started
    int exit_code = -1;       // exit status; -1 when killed by a signal
    bool timed_out = false;   // killed because time_limit ran out
};

// Runs argv[0] (a full path) with the given arguments, drains stdout and
// stderr concurrently so a full pipe never blocks the child, and waits for it.
// Either sink may be empty: that stream is then read and dropped.
[[nodiscard]] ProcessOutcome run_process(const std::vector<std::string>& argv,
                                         const ProcessOptions& options,
                                         const LineSink& on_stdout,
                                         const LineSink& on_stderr);

// Starts a program and forgets it (browser, file-manager helpers); a
// background thread reaps it. Start failures are silent.
void start_detached(const std::vector<std::string>& argv);

}  // namespace orvane::platform

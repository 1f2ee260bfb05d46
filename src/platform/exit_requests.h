#pragma once
// The system asking this process to end: SIGTERM, SIGINT (Ctrl+C) and
// SIGHUP on Linux; Ctrl+C, the console window closing, log-off and shut-down
// on Windows. Each comes to one callback, on a thread of its own, so that
// the program can end its work before it goes.

#include <functional>

namespace orvane::platform {

// `on_request` gets the signal (Linux) or 0 (Windows) and is expected not to
// return; if it does, the process ends as the request would have ended it.
// Call once, before any other thread starts: on Linux the signals are
// blocked in every thread and taken by one waiting thread instead. A signal
// ignored from the start (nohup) stays ignored.
void watch_exit_requests(std::function<void(int signal)> on_request);

// Ends the process as `signal` would have (Linux), or with status 0 when it
// is 0. Runs no clean-up of the program's own.
[[noreturn]] void end_as_requested(int signal);

}  // namespace orvane::platform

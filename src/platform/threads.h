#pragma once
// Threads that nobody waits for: a connection's, a moment's delay before
// the browser opens, a sweep at start-up.

#include <functional>

namespace orvane::platform {

// Runs `work` on a new thread of its own and returns at once. Throws
// std::system_error when no thread can be made, as std::thread does; an
// exception that leaves `work` ends the program, as it does from a
// std::thread.
//
// On Windows the thread comes from the system itself: a std::thread of
// the MinGW runtime that is detached before it has started may start with
// its work lost, or crash reading it (seen under Wine, one thread in a few
// thousand).
void start_detached_thread(std::function<void()> work);

}  // namespace orvane::platform

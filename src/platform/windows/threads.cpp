#include "platform/threads.h"

#include <windows.h>

#include <memory>
#include <system_error>
#include <utility>

namespace orvane::platform {

namespace {

// noexcept: an exception that leaves the work ends the program.
DWORD WINAPI run_work(void* parameter) noexcept {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
    (*work)();
    return 0;
}

}  // namespace

void start_detached_thread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    HANDLE thread = CreateThread(nullptr, 0, run_work, owned.get(), 0, nullptr);
    if (!thread) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThread");
    // The thread owns its work from here; closing our handle leaves it running.
    owned.release();
    CloseHandle(thread);
}

}  // namespace orvane::platform

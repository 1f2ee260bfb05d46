// Notices through the tray icon; the computer kept awake with
// SetThreadExecutionState. The process gets its AppUserModelID before main,
// before any window exists, as Windows asks.
#include <windows.h>
#include <shobjidl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/desktop_notices.h"
#include "platform/windows/app_identity.h"
#include "platform/windows/tray_notice.h"

namespace orvane::platform {

namespace {

[[maybe_unused]] const bool identity_set = [] {
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(windows::APP_USER_MODEL_ID));
}();

// The execution state belongs to the thread that set it, so the hold keeps
// a thread of its own that sets it, waits, and clears it: the hold can then
// end on any thread.
class ExecutionStateHold final : public AwakeHold {
public:
    ExecutionStateHold() {
        thread_ = std::thread([this] {
            SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
            std::unique_lock hold(lock_);
            released_.wait(hold, [this] { return done_; });
            SetThreadExecutionState(ES_CONTINUOUS);
        });
    }
    ~ExecutionStateHold() override {
        {
            const std::lock_guard hold(lock_);
            done_ = true;
        }
        released_.notify_all();
        thread_.join();
    }
    ExecutionStateHold(const ExecutionStateHold&) = delete;
    ExecutionStateHold& operator=(const ExecutionStateHold&) = delete;

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

void show_desktop_notice(const DesktopNotice& notice) { (void)windows::show_tray_notice(notice); }

std::unique_ptr<AwakeHold> keep_system_awake(const std::string&) {
    try {
        return std::make_unique<ExecutionStateHold>();
    } catch (...) {
        return nullptr;  // no thread: the computer may sleep as it likes
    }
}

}  // namespace orvane::platform

#include "platform/exit_requests.h"

#include <windows.h>

#include <cstdlib>
#include <utility>

#include "platform/threads.h"

namespace orvane::platform {

namespace {

std::function<void(int)> exit_request;

// Runs on a thread the system makes for it. The console's close, log-off
// and shut-down give the process a few seconds before they end it.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        exit_request(0);
        end_as_requested(0);
    default:
        return FALSE;
    }
}

LRESULT CALLBACK session_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Windows ends the process soon after WM_ENDSESSION returns: the work
    // is ended here, before the answer.
    if (message == WM_ENDSESSION && wparam) {
        exit_request(0);
        end_as_requested(0);
    }
    if (message == WM_QUERYENDSESSION) return TRUE;
    return DefWindowProcW(window, message, wparam, lparam);
}

// End-session messages go only to top-level windows, so a hidden one is
// kept on a thread of its own (a message-only window would not get them).
void run_session_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = session_window;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OrvaneSessionWindow";
    if (!RegisterClassW(&window_class)) return;
    if (!CreateWindowExW(0, window_class.lpszClassName, L"Orvane", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                         nullptr, window_class.hInstance, nullptr)) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

void watch_exit_requests(std::function<void(int signal)> on_request) {
    exit_request = std::move(on_request);
    SetConsoleCtrlHandler(on_console_event, TRUE);
    start_detached_thread(run_session_window);
}

void end_as_requested(int) { std::_Exit(0); }

}  // namespace orvane::platform

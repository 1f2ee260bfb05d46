// The tray icon: Shell_NotifyIcon on a hidden window of the tray thread,
// which also runs that window's message loop.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_manager.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "platform/windows/tray_notice.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

constexpr UINT WM_TRAY_CALLBACK = WM_APP + 1;
constexpr UINT WM_TRAY_NOTICE = WM_APP + 2;  // lparam: a DesktopNotice the tray thread takes over
constexpr UINT TRAY_ICON_ID = 1;
constexpr UINT MENU_ITEM_ID = 1;  // the last entry; the items between follow it
constexpr UINT OPEN_ITEM_ID = 1000;
constexpr const wchar_t* WINDOW_CLASS = L"OrvaneTrayWindow";

// An icon from the RGB picture: a 32-bit colour bitmap, fully opaque, and
// an all-zero mask.
HICON icon_from(const RgbImage& image) {
    const auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
        throw std::runtime_error("tray picture has the wrong size");
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows, as the picture stores them
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                      &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour) throw std::runtime_error("cannot create the tray bitmap");
    auto* out = static_cast<std::uint32_t*>(bits);
    const std::size_t count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &image.pixels[i * 3];
        out[i] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    if (!icon) throw std::runtime_error("cannot create the tray icon");
    return icon;
}

class Win32TrayIcon;
// The icon whose loop runs, for the notices; guarded by its lock.
std::mutex live_icon_lock;
Win32TrayIcon* live_icon = nullptr;

class Win32TrayIcon final : public TrayIcon {
public:
    explicit Win32TrayIcon(const TrayIconSpec& spec)
        : on_open_(spec.open_item.action), on_menu_item_(spec.on_menu_item), more_items_(spec.more_items),
          icon_(icon_from(spec.picture)) {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32TrayIcon::window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = WINDOW_CLASS;
        RegisterClassExW(&window_class);  // fails harmlessly when already registered
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

        // A plain hidden window, not a message-only one: only top-level
        // windows hear that the taskbar was created again.
        window_ = CreateWindowExW(0, WINDOW_CLASS, windows::widen(spec.name).c_str(), WS_POPUP, 0, 0, 0,
                                  0, nullptr, nullptr, instance, this);
        // An elevated process would not hear the taskbar's message otherwise.
        if (window_ && taskbar_created_ != 0) {
            ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
        }
        menu_ = CreatePopupMenu();
        if (!window_ || !menu_ ||
            !AppendMenuW(menu_, MF_STRING, OPEN_ITEM_ID, windows::widen(spec.open_item.label).c_str())) {
            release();
            throw std::runtime_error("cannot create the tray window");
        }
        // Drawn in bold: what a click on the icon does.
        SetMenuDefaultItem(menu_, OPEN_ITEM_ID, FALSE);
        for (std::size_t i = 0; i < more_items_.size(); ++i) {
            AppendMenuW(menu_, MF_STRING, MENU_ITEM_ID + 1 + i, windows::widen(more_items_[i].label).c_str());
        }
        AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
        if (!AppendMenuW(menu_, MF_STRING, MENU_ITEM_ID, windows::widen(spec.menu_item).c_str())) {
            release();
            throw std::runtime_error("cannot create the tray menu");
        }
        data_.cbSize = sizeof data_;
        data_.hWnd = window_;
        data_.uID = TRAY_ICON_ID;
        data_.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
        data_.uCallbackMessage = WM_TRAY_CALLBACK;
        data_.hIcon = icon_;
        const std::wstring tip = windows::widen(spec.title).substr(0, std::size(data_.szTip) - 1);
        tip.copy(data_.szTip, tip.size());
    }

    ~Win32TrayIcon() override { release(); }

    // Must run on the thread that built the icon: the window belongs to it.
    // When the taskbar is not up yet (early at log-on) the add fails; the
    // loop then waits for "TaskbarCreated" and adds the icon at that point.
    void run() override {
        add_icon();
        {
            const std::lock_guard hold(live_icon_lock);
            live_icon = this;
        }
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        const std::lock_guard hold(live_icon_lock);
        if (live_icon == this) live_icon = nullptr;
    }

    // From any thread: the tray thread shows it. False when it cannot be posted.
    bool post_notice(const DesktopNotice& notice) {
        HWND window = window_.load();
        if (!window) return false;
        auto copy = std::make_unique<DesktopNotice>(notice);
        if (!PostMessageW(window, WM_TRAY_NOTICE, 0, reinterpret_cast<LPARAM>(copy.get()))) return false;
        copy.release();  // the tray thread's now
        return true;
    }

    // Takes the icon off the taskbar at once, from whatever thread: the
    // caller is about to end the process, and Windows would otherwise keep
    // a dead icon there until the pointer passes over it.
    void stop() override {
        remove_icon();
        if (HWND window = window_.load()) PostMessageW(window, WM_CLOSE, 0, 0);
    }

private:
    bool add_icon() {
        const std::lock_guard lock(shown_lock_);
        if (removed_) return false;
        // After an Explorer restart the old entry is gone; a stale one is
        // harmless to delete first.
        if (shown_) Shell_NotifyIconW(NIM_DELETE, &data_);
        shown_ = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
        if (!shown_) return false;
        data_.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data_);
        return true;
    }

    // Deletes even when the add was reported as failed: an add that timed
    // out may still have put the icon up.
    void remove_icon() {
        const std::lock_guard lock(shown_lock_);
        if (!removed_) Shell_NotifyIconW(NIM_DELETE, &data_);
        shown_ = false;
        removed_ = true;
    }

    // The clicks of a double click open the page once.
    void open_page() {
        const DWORD now = GetTickCount();
        if (opened_once_ && now - last_open_ < GetDoubleClickTime()) return;
        opened_once_ = true;
        last_open_ = now;
        if (on_open_) on_open_();
    }

    void show_menu() {
        POINT at;
        GetCursorPos(&at);
        // Without this the menu would not close when the user clicks elsewhere.
        SetForegroundWindow(window_);
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(
            menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
        PostMessageW(window_, WM_NULL, 0, 0);
        if (chosen == OPEN_ITEM_ID) open_page();
        if (chosen == MENU_ITEM_ID && on_menu_item_) on_menu_item_();
        if (chosen > MENU_ITEM_ID && chosen - MENU_ITEM_ID - 1 < more_items_.size()) {
            const auto& action = more_items_[chosen - MENU_ITEM_ID - 1].action;
            if (action) action();
        }
    }

    // Windows 10 and 11 show the icon's notification as a toast; the text
    // is cut to the lengths NOTIFYICONDATAW holds.
    void show_notice(const DesktopNotice& notice) {
        const std::lock_guard lock(shown_lock_);
        if (!shown_) return;
        NOTIFYICONDATAW info = data_;
        info.uFlags = NIF_INFO;
        info.dwInfoFlags = NIIF_INFO;
        const std::wstring title = windows::widen(notice.title).substr(0, std::size(info.szInfoTitle) - 1);
        const std::wstring body = windows::widen(notice.body).substr(0, std::size(info.szInfo) - 1);
        title.copy(info.szInfoTitle, title.size());
        info.szInfoTitle[title.size()] = L'\0';
        body.copy(info.szInfo, body.size());
        info.szInfo[body.size()] = L'\0';
        if (Shell_NotifyIconW(NIM_MODIFY, &info)) notice_reveal_ = notice.reveal;
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_TRAY_NOTICE) {
            const std::unique_ptr<DesktopNotice> notice(reinterpret_cast<DesktopNotice*>(lparam));
            show_notice(*notice);
            return 0;
        }
        if (message == WM_TRAY_CALLBACK) {
            // Version 4 puts the event in the low word of lparam.
            switch (LOWORD(lparam)) {
                case NIN_BALLOONUSERCLICK:
                    // Explorer is started off the tray thread, which keeps answering.
                    if (!notice_reveal_.empty()) {
                        try {
                            start_detached_thread([item = notice_reveal_] { reveal_in_file_manager(item); });
                        } catch (const std::system_error&) {
                            // No thread to spare: the click does nothing.
                        }
                    }
                    break;
                case WM_CONTEXTMENU:
                    show_menu();
                    break;
                // A left click, a double click, or Enter on the focused icon.
                case NIN_SELECT:
                case NIN_KEYSELECT:
                case WM_LBUTTONDBLCLK:
                    open_page();
                    break;
                default:
                    break;
            }
            return 0;
        }
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            add_icon();  // the taskbar came up late, or Explorer restarted and forgot every icon
            return 0;
        }
        switch (message) {
            case WM_CLOSE:
                DestroyWindow(window_);
                return 0;
            case WM_DESTROY:
                remove_icon();
                window_ = nullptr;
                PostQuitMessage(0);
                return 0;
            default:
                return DefWindowProcW(window_, message, wparam, lparam);
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<Win32TrayIcon*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
        return self->handle(message, wparam, lparam);
    }

    void release() {
        {
            const std::lock_guard hold(live_icon_lock);
            if (live_icon == this) live_icon = nullptr;
        }
        if (HWND window = window_.exchange(nullptr)) DestroyWindow(window);
        if (menu_) DestroyMenu(std::exchange(menu_, nullptr));
        if (icon_) DestroyIcon(std::exchange(icon_, nullptr));
    }

    std::function<void()> on_open_;
    std::function<void()> on_menu_item_;
    std::vector<TrayMenuItem> more_items_;
    DWORD last_open_ = 0;  // tray thread only
    bool opened_once_ = false;
    HICON icon_ = nullptr;
    HMENU menu_ = nullptr;
    std::atomic<HWND> window_{nullptr};  // read by stop() on other threads
    UINT taskbar_created_ = 0;
    NOTIFYICONDATAW data_{};
    std::mutex shown_lock_;  // stop() comes from request threads
    bool shown_ = false;
    bool removed_ = false;   // once stopped, never shown again
    std::string notice_reveal_;  // what a click on the last notice shows; on the tray thread
};

}  // namespace

bool windows::show_tray_notice(const DesktopNotice& notice) {
    const std::lock_guard hold(live_icon_lock);
    return live_icon && live_icon->post_notice(notice);
}

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec) {
    return std::make_unique<Win32TrayIcon>(spec);
}

}  // namespace orvane::platform

// The folder chooser: the shell's IFileOpenDialog in pick-folders mode, owned
// by an invisible window that stays above all others and takes the
// foreground, so the dialog comes up in front of the browser. Everything
// happens on the calling request thread.
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <stdexcept>

#include "platform/folder_dialog.h"
#include "platform/windows/wide.h"

namespace orvane::platform {

namespace {

// COM for this thread, as long as the dialog needs it.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    // RPC_E_CHANGED_MODE: COM already runs here in another mode, still usable.
    [[nodiscard]] bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

// The owner window: topmost, with no taskbar button, and shown without any
// size, so that Windows lets it take the foreground (a hidden window never
// can). The dialog then comes up active, in front of the browser.
class OwnerWindow {
public:
    OwnerWindow()
        : window_(CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP,
                                  centre().x, centre().y, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr)) {
        if (!window_) throw std::runtime_error("cannot create the dialog's owner window");
        SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        bring_to_front();
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    ~OwnerWindow() { DestroyWindow(window_); }
    [[nodiscard]] HWND get() const { return window_; }

private:
    // The centre of the primary screen, where the dialog is placed over it.
    static POINT centre() { return {GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2}; }

    // The browser holds the foreground; a process may take it only while
    // the foreground thread shares its input state, so join that thread's
    // input for the moment of the switch.
    void bring_to_front() const {
        if (SetForegroundWindow(window_)) return;
        const HWND foreground = GetForegroundWindow();
        const DWORD their_thread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
        const DWORD our_thread = GetCurrentThreadId();
        const bool joined = their_thread != 0 && their_thread != our_thread &&
                            AttachThreadInput(our_thread, their_thread, TRUE);
        BringWindowToTop(window_);
        SetForegroundWindow(window_);
        if (joined) AttachThreadInput(our_thread, their_thread, FALSE);
    }

    HWND window_;
};

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

void check(HRESULT result, const char* what) {
    if (FAILED(result)) throw std::runtime_error(what);
}

}  // namespace

namespace {

std::optional<std::string> run_dialog(const std::string& title, const std::string& start_folder, bool folders) {
    ComScope com;
    if (!com.usable()) throw std::runtime_error("COM is not available for the folder dialog");
    OwnerWindow owner;

    ComPtr<IFileOpenDialog> dialog;
    check(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                           reinterpret_cast<void**>(dialog.put())),
          "cannot create the folder dialog");
    FILEOPENDIALOGOPTIONS options = 0;
    check(dialog->GetOptions(&options), "cannot read the folder dialog's options");
    options |= FOS_FORCEFILESYSTEM;
    options |= folders ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    check(dialog->SetOptions(options),
          "cannot set the folder dialog's options");
    check(dialog->SetTitle(windows::widen(title).c_str()), "cannot set the folder dialog's title");

    // A folder that cannot be opened leaves the shell's choice.
    ComPtr<IShellItem> start;
    if (!start_folder.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(windows::widen(start_folder).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(start.put())))) {
        dialog->SetFolder(start.get());
    }

    const HRESULT shown = dialog->Show(owner.get());
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
    check(shown, "cannot show the folder dialog");

    ComPtr<IShellItem> item;
    check(dialog->GetResult(item.put()), "the folder dialog gave no result");
    wchar_t* path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::string folder = windows::narrow(path);
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) {
    return run_dialog(title, start_folder, true);
}

std::optional<std::string> choose_file(const std::string& title, const std::string& start_folder) {
    return run_dialog(title, start_folder, false);
}

}  // namespace orvane::platform

// The program's side of the desktop and HTTPS facilities: each call goes to
// the module that holds the real one (see modules.h). A module that cannot be
// loaded fails the call the way the facility itself fails when its desktop
// service is missing.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <stdexcept>
#include <system_error>

#include "platform/linux/modules.h"
#include "platform/linux/own_environment.h"

namespace orvane::platform {

namespace {

// Without a display GTK cannot start, so the tray and the dialog fail at once
// without mapping it: a headless server stays small. GDK's Wayland backend
// also tries the socket "wayland-0" when no display is named.
bool display_announced() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name); value && *value) return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0", ec);
}

// On X11, the first GTK program on a display probes OpenGL to choose its
// visuals, which maps the GL driver for good (with a software renderer that is
// LLVM, some 45 MiB resident for the life of the process). The tray and the
// dialog draw nothing with GL. GTK reads this setting when it starts, on the
// GUI thread; it is set here, before main, while this is the only thread and
// setenv is still safe. A value the user set is kept.
// Children must not inherit the setting: it is ours, not the user's.
[[maybe_unused]] const bool gl_probe_off = [] {
    if (std::getenv("GDK_GL") != nullptr) return false;
    ::setenv("GDK_GL", "disable", 0);
    hide_from_children("GDK_GL");
    return true;
}();

const modules::GuiTable& gui_with_display() {
    if (!display_announced()) throw std::runtime_error("no display");
    const modules::GuiTable* table = modules::gui();
    if (!table) throw std::runtime_error("the desktop module could not be loaded");
    return *table;
}

}  // namespace

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec) {
    return gui_with_display().create_tray_icon(spec);
}

std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) {
    return gui_with_display().choose_folder(title, start_folder);
}

std::optional<std::string> choose_file(const std::string& title, const std::string& start_folder) {
    return gui_with_display().choose_file(title, start_folder);
}

void reveal_in_file_manager(const std::string& item) {
    // The session bus needs no display.
    if (const modules::GuiTable* table = modules::gui()) table->reveal_in_file_manager(item);
}

// Whether a bus may be there to talk to: its address is set, or its socket
// exists. Without one the bus module (GIO, a few MiB) is not even loaded,
// as on a server without a desktop.
bool bus_announced(const char* variable, std::initializer_list<const char*> sockets) {
    if (const char* value = std::getenv(variable); value && *value) return true;
    std::error_code ec;
    for (const char* socket : sockets) {
        if (std::filesystem::is_socket(socket, ec)) return true;
    }
    return false;
}

void show_desktop_notice(const DesktopNotice& notice) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime_bus = runtime && *runtime ? std::string(runtime) + "/bus" : std::string();
    if (!bus_announced("DBUS_SESSION_BUS_ADDRESS", {runtime_bus.c_str()})) return;
    if (const modules::BusTable* table = modules::bus()) table->show_desktop_notice(notice);
}

std::unique_ptr<AwakeHold> keep_system_awake(const std::string& why) {
    if (!bus_announced("DBUS_SYSTEM_BUS_ADDRESS",
                       {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"})) {
        return nullptr;
    }
    const modules::BusTable* table = modules::bus();
    return table ? table->keep_system_awake(why) : nullptr;
}

bool http_get_to_file(const std::string& address, const std::filesystem::path& destination,
                      const std::optional<std::string>& proxy) {
    const modules::HttpsTable* table = modules::https();
    return table && table->http_get_to_file(address, destination, proxy);
}

FetchStep fetch_once(const std::string& address, const std::filesystem::path& destination,
                     const FetchOptions& options) {
    const modules::HttpsTable* table = modules::https();
    if (!table) {
        FetchStep step;
        step.reason = "the HTTPS client of Orvane (liborvane_https) could not be loaded";
        return step;
    }
    return table->fetch_once(address, destination, options);
}

}  // namespace orvane::platform

#pragma once
// The desktop pieces (GTK tray and folder dialog, D-Bus file manager), the
// D-Bus notices and sleep inhibitor, and the HTTPS client live in shared modules beside the program, opened with
// dlopen the first time they are needed. The program itself links neither
// GTK nor libcurl, so it starts and serves its page without loading them.
//
// Each module exports one C entry point that returns a table of its
// functions. Program and modules come from the same build; the version and
// size fields only catch a module left behind by an older one.
//
// The process-wide state of the platform layer (the environment snapshot
// with the names children must not inherit, the registry of child process
// groups) exists once, in the program. The desktop module holds no copy:
// it is handed the program's own functions for whatever touches that state.

#include <cstddef>

#include "platform/desktop_notices.h"
#include "platform/environment.h"
#include "platform/fetch_once.h"
#include "platform/file_manager.h"
#include "platform/folder_dialog.h"
#include "platform/http_get.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tray.h"

namespace orvane::platform::modules {

// 4: the HTTPS calls take a proxy.
inline constexpr int TABLE_VERSION = 4;

// The program's side, handed to the desktop module's entry point.
struct HostTable {
    int version;
    std::size_t size;
    decltype(&platform::start_environment) start_environment;
    decltype(&platform::find_on_path) find_on_path;
    decltype(&platform::start_detached) start_detached;
};

struct GuiTable {
    int version;
    std::size_t size;
    decltype(&platform::create_tray_icon) create_tray_icon;
    decltype(&platform::choose_folder) choose_folder;
    decltype(&platform::reveal_in_file_manager) reveal_in_file_manager;
    decltype(&platform::choose_file) choose_file;
};

struct BusTable {
    int version;
    std::size_t size;
    decltype(&platform::show_desktop_notice) show_desktop_notice;
    decltype(&platform::keep_system_awake) keep_system_awake;
};

struct HttpsTable {
    int version;
    std::size_t size;
    decltype(&platform::http_get_to_file) http_get_to_file;
    decltype(&platform::fetch_once) fetch_once;
};

// The module's table, loaded on the first call; nullptr when the module or
// a library it needs cannot be loaded. Later calls give the same answer.
// Safe to call from any thread.
const GuiTable* gui();
const BusTable* bus();
const HttpsTable* https();

// In the desktop module: takes the program's table, through which the
// module's start_environment, find_on_path and start_detached go. False for
// a table of another build; the module then offers nothing.
bool accept_host(const HostTable* host);

}  // namespace orvane::platform::modules

extern "C" {
// The entry points, one per module.
const orvane::platform::modules::GuiTable* orvane_gui_module(const orvane::platform::modules::HostTable* host);
const orvane::platform::modules::HttpsTable* orvane_https_module();
const orvane::platform::modules::BusTable* orvane_bus_module(const orvane::platform::modules::HostTable* host);
}

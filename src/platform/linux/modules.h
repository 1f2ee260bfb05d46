#pragma once
// The desktop pieces (GTK tray and folder dialog, D-Bus file manager) and
// the HTTPS client live in two shared modules beside the program, opened with
// dlopen the first time they are needed. The program itself links neither
// GTK nor libcurl, so it starts and serves its page without loading them.
//
// Each module exports one C entry point that returns a table of its
// functions. Program and modules come from the same build; the version and
// size fields only catch a module left behind by an older one.

#include <cstddef>

#include "platform/file_manager.h"
#include "platform/folder_dialog.h"
#include "platform/http_get.h"
#include "platform/tray.h"

namespace orvane::platform::modules {

inline constexpr int TABLE_VERSION = 2;

struct GuiTable {
    int version;
    std::size_t size;
    decltype(&platform::create_tray_icon) create_tray_icon;
    decltype(&platform::choose_folder) choose_folder;
    decltype(&platform::reveal_in_file_manager) reveal_in_file_manager;
};

struct HttpsTable {
    int version;
    std::size_t size;
    decltype(&platform::http_get_to_file) http_get_to_file;
    decltype(&platform::fetch_to_file) fetch_to_file;
};

// The module's table, loaded on the first call; nullptr when the module or
// a library it needs cannot be loaded. Later calls give the same answer.
// Safe to call from any thread.
const GuiTable* gui();
const HttpsTable* https();

}  // namespace orvane::platform::modules

extern "C" {
// The entry points, one per module.
const orvane::platform::modules::GuiTable* orvane_gui_module();
const orvane::platform::modules::HttpsTable* orvane_https_module();
}

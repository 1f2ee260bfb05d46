// Entry point of liborvane_gui.so. Everything else in the module is hidden,
// so its functions never clash with the program's forwarding ones.
#include "platform/linux/modules.h"

extern "C" __attribute__((visibility("default"))) const orvane::platform::modules::GuiTable*
orvane_gui_module(const orvane::platform::modules::HostTable* host) {
    using namespace orvane::platform;
    if (!modules::accept_host(host)) return nullptr;
    static const modules::GuiTable table{modules::TABLE_VERSION, sizeof(modules::GuiTable),
                                         &create_tray_icon, &choose_folder,
                                         &reveal_in_file_manager, &choose_file};
    return &table;
}

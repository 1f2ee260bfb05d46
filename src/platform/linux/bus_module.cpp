// Entry point of liborvane_bus.so: desktop notices and the sleep inhibitor,
// which need D-Bus (GIO) but no display and no GTK.
#include "platform/linux/modules.h"

extern "C" __attribute__((visibility("default"))) const orvane::platform::modules::BusTable*
orvane_bus_module(const orvane::platform::modules::HostTable* host) {
    using namespace orvane::platform;
    if (!modules::accept_host(host)) return nullptr;
    static const modules::BusTable table{modules::TABLE_VERSION, sizeof(modules::BusTable), &show_desktop_notice,
                                         &keep_system_awake};
    return &table;
}

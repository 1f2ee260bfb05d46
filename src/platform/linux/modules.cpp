#include "platform/linux/modules.h"

#include <dlfcn.h>

namespace orvane::platform::modules {

namespace {

// The file name alone: the dynamic loader looks in the program's run path,
// which names ../lib/orvane beside the installed binary and the build
// folder's lib/orvane in a build tree.
template <typename Table>
const Table* open_module(const char* file, const char* entry) {
    void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    using Entry = const Table* (*)();
    const auto get_table = reinterpret_cast<Entry>(::dlsym(handle, entry));
    const Table* table = get_table ? get_table() : nullptr;
    if (!table || table->version != TABLE_VERSION || table->size != sizeof(Table)) {
        ::dlclose(handle);
        return nullptr;
    }
    // Never closed: icons, dialogs and threads of the module live until the
    // process ends.
    return table;
}

}  // namespace

const GuiTable* gui() {
    static const GuiTable* const table = open_module<GuiTable>("liborvane_gui.so", "orvane_gui_module");
    return table;
}

const HttpsTable* https() {
    static const HttpsTable* const table =
        open_module<HttpsTable>("liborvane_https.so", "orvane_https_module");
    return table;
}

}  // namespace orvane::platform::modules

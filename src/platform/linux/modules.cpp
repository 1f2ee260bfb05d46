#include "platform/linux/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orvane::platform::modules {

namespace {

// The folders the dynamic loader searches for the program itself, in its
// order: the program's run path (../lib/orvane beside the installed binary,
// the build folder's lib/orvane in a build tree) among them.
std::vector<std::string> program_search_folders() {
    void* self = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (!self || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
    std::vector<char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, info) != 0) return {};
    std::vector<std::string> folders;
    for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

// Opened by its full path in the first of those folders that holds it. A
// bare name would be looked up with the run path of whatever calls dlopen,
// which is not always the program (a sanitizer runtime intercepts it).
void* open_library(const char* file) {
    for (const std::string& folder : program_search_folders()) {
        const std::string path = folder + "/" + file;
        if (::access(path.c_str(), F_OK) == 0) return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

const HostTable program_host{TABLE_VERSION, sizeof(HostTable), &start_environment, &find_on_path,
                             &start_detached};

template <typename Table, typename... HostArguments>
const Table* open_module(const char* file, const char* entry, const HostArguments*... host) {
    void* handle = open_library(file);
    if (!handle) return nullptr;
    using Entry = const Table* (*)(const HostArguments*...);
    const auto get_table = reinterpret_cast<Entry>(::dlsym(handle, entry));
    const Table* table = get_table ? get_table(host...) : nullptr;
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
    static const GuiTable* const table = open_module<GuiTable>("liborvane_gui.so", "orvane_gui_module", &program_host);
    return table;
}

const BusTable* bus() {
    static const BusTable* const table = open_module<BusTable>("liborvane_bus.so", "orvane_bus_module", &program_host);
    return table;
}

const HttpsTable* https() {
    static const HttpsTable* const table =
        open_module<HttpsTable>("liborvane_https.so", "orvane_https_module");
    return table;
}

}  // namespace orvane::platform::modules

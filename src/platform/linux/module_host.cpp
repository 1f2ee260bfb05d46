// The desktop module's environment, PATH lookup and detached launch: the
// program's own, through the table its entry point was handed. The module
// keeps no environment snapshot and no list of names hidden from children
// of its own, so the file manager it starts gets exactly what the browser,
// started by the program, gets.
#include "platform/linux/modules.h"

namespace orvane::platform {

namespace {

// Set once by the entry point, before any table function can be called.
const modules::HostTable* program = nullptr;

}  // namespace

bool modules::accept_host(const HostTable* host) {
    if (!host || host->version != TABLE_VERSION || host->size != sizeof(HostTable)) return false;
    program = host;
    return true;
}

const Environment& start_environment() { return program->start_environment(); }

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    return program->find_on_path(name);
}

bool start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds wait_at_most) {
    return program->start_detached(argv, wait_at_most);
}

}  // namespace orvane::platform

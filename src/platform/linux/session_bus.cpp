#include "platform/linux/session_bus.h"

#include <filesystem>
#include <system_error>

#include "platform/environment.h"

namespace orvane::platform::linux_desktop {

bool session_bus_configured() {
    const Environment& environment = start_environment();
    if (const auto address = environment_value(environment, "DBUS_SESSION_BUS_ADDRESS", POSIX_RULES);
        address && !address->empty()) {
        return true;
    }
    const auto runtime = environment_value(environment, "XDG_RUNTIME_DIR", POSIX_RULES);
    if (!runtime || runtime->empty()) return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(*runtime) / "bus", ec);
}

}  // namespace orvane::platform::linux_desktop

#include "platform/browser.h"

#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::platform {

bool open_in_browser(const std::string& address) {
    const auto opener = find_on_path("xdg-open");
    if (!opener) return false;
    start_detached({opener->string(), address});
    return true;
}

}  // namespace orvane::platform

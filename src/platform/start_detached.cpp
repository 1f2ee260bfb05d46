// Built on run_process, so it is the same on every platform.
#include <thread>

#include "platform/process.h"

namespace orvane::platform {

void start_detached(const std::vector<std::string>& argv) {
    // The waiting thread reaps the child so it never lingers as a zombie.
    std::thread([argv] { (void)run_process(argv, {}, nullptr, nullptr); }).detach();
}

}  // namespace orvane::platform

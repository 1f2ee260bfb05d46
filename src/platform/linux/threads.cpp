#include "platform/threads.h"

#include <thread>
#include <utility>

namespace orvane::platform {

void start_detached_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace orvane::platform

#include "download/activity.h"

#include <mutex>

namespace orvane::download {

namespace {
std::mutex gate_lock;
Activity running = Activity::none;
}  // namespace

Activity begin_activity(Activity wanted) {
    const std::lock_guard hold(gate_lock);
    if (running != Activity::none) return running;
    running = wanted;
    return Activity::none;
}

void end_activity() {
    const std::lock_guard hold(gate_lock);
    running = Activity::none;
}

Activity current_activity() {
    const std::lock_guard hold(gate_lock);
    return running;
}

}  // namespace orvane::download

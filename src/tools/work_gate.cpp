#include "tools/work_gate.h"

namespace orvane::tools {

Work WorkGate::begin(Work wanted) {
    const std::lock_guard hold(lock_);
    if (running_ != Work::none) return running_;
    running_ = wanted;
    return Work::none;
}

void WorkGate::end() {
    const std::lock_guard hold(lock_);
    running_ = Work::none;
}

}  // namespace orvane::tools

#include "platform/startup_report.h"

#include <iostream>

namespace orvane::platform {

void report_startup_failure(const std::string& message) { std::cerr << message << std::endl; }

}  // namespace orvane::platform

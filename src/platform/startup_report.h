#pragma once
// Telling the user why the program could not start. A GUI program on
// Windows has no standard error to read, so there it is a message box.

#include <string>

namespace orvane::platform {

// Shows `message` (UTF-8) and returns once the user has seen it: written to
// standard error on Linux; a message box on Windows (also written to
// standard error when the starter gave the process one).
void report_startup_failure(const std::string& message);

}  // namespace orvane::platform

#include "platform/startup_report.h"

#include <unistd.h>

#include <iostream>

namespace orvane::platform {

void report_startup_failure(const std::string& message) { std::cerr << message << std::endl; }

void report_to_terminal(const std::string& line) {
    if (::isatty(STDERR_FILENO) == 1) std::cerr << line << std::endl;
}

// SIGINT ends the program, as every exit request does (exit_requests.h).
std::string_view terminal_interrupt_key() { return "Ctrl+C"; }

}  // namespace orvane::platform

#pragma once
// What the program tells the user at start: why it could not start (a GUI
// program on Windows has no standard error to read, so there it is a
// message box), and, when started from a terminal, where it serves.

#include <string>
#include <string_view>

namespace orvane::platform {

// Shows `message` (UTF-8) and returns once the user has seen it: written to
// standard error on Linux; a message box on Windows (also written to
// standard error when the starter gave the process one).
void report_startup_failure(const std::string& message);

// Writes `line` (ASCII) and a line break to standard error when that is a
// terminal (on Windows, a console), and nothing otherwise: started from a
// terminal the program says where it serves, started any other way it
// stays silent.
void report_to_terminal(const std::string& line);

// The key that ends the program from the terminal it was started in, or
// empty where there is none: a GUI program on Windows takes no keys from
// the console of the program that started it.
[[nodiscard]] std::string_view terminal_interrupt_key();

}  // namespace orvane::platform

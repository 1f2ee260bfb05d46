#pragma once
// The program's command line and its answers on the terminal.

#include <string>
#include <vector>

namespace orvane::platform {

// The arguments after the program's name, as UTF-8 (on Windows read from
// the wide command line: argv there is in the ANSI code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Writes `text` (UTF-8, line feeds) to standard output, or standard error
// when `error`. A GUI program on Windows started from a console has no
// standard handles: the text then goes to that console.
void print_for_command_line(const std::string& text, bool error);

}  // namespace orvane::platform

#include "platform/command_line.h"

#include <cstdio>

namespace orvane::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

void print_for_command_line(const std::string& text, bool error) {
    std::FILE* out = error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace orvane::platform

#pragma once
// What the command line asks for. Nothing here starts anything.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::app {

struct CommandOptions {
    enum class Action { serve, help, version, update_ytdlp, get_deno, unknown };
    Action action = Action::serve;
    std::string data_dir;  // UTF-8; empty when not given
    std::string problem;   // for `unknown`: what was wrong, in words
};

CommandOptions parse_command_options(const std::vector<std::string>& arguments);

// The text of --help, ending in a line feed.
std::string usage_text();

// "Orvane 1.2.3" and a line feed.
std::string version_text();

}  // namespace orvane::app

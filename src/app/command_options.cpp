/*
 * Turns the argument list into one CommandOptions value in a single left-to-right pass, and
 * supplies the help and version texts as strings. The first problem ends the pass, and nothing is
 * printed or run here: the caller acts on the returned action.
 */
#include "app/command_options.h"

#include "app/version.h"

namespace orvane::app {

// Expects the list without the program's name, since any word that is not a known option is
// refused.
CommandOptions parse_command_options(const std::vector<std::string>& arguments) {
    CommandOptions options;
    // Returns a copy of the options, in which a folder read before the problem stays set.
    const auto refuse = [&options](std::string problem) {
        options.action = CommandOptions::Action::unknown;
        options.problem = std::move(problem);
        return options;
    };
    // One action at most; --data-dir goes with any of them.
    const auto act = [&options](CommandOptions::Action action) {
        // The default `serve` doubles as "no action yet". Repeating an action passes, but --help
        // then --version finds `help` already set and fails.
        if (options.action != CommandOptions::Action::serve && options.action != action) return false;
        options.action = action;
        return true;
    };
    constexpr std::string_view DATA_DIR = "--data-dir";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        bool accepted = true;
        if (argument == "--help" || argument == "-h") {
            accepted = act(CommandOptions::Action::help);
        } else if (argument == "--version") {
            accepted = act(CommandOptions::Action::version);
        } else if (argument == "--update-yt-dlp") {
            accepted = act(CommandOptions::Action::update_ytdlp);
        } else if (argument == "--get-deno") {
            accepted = act(CommandOptions::Action::get_deno);
        } else if (argument == DATA_DIR || argument.starts_with("--data-dir=")) {
            std::string folder;
            if (argument == DATA_DIR) {
                if (i + 1 == arguments.size()) return refuse("--data-dir needs a folder.");
                // Takes the next argument whatever it looks like, so "--data-dir --help" names a
                // folder "--help"; the increment keeps the loop from reading it again as an
                // option.
                folder = arguments[++i];
            } else {
                // Skips the 10 characters of the name and the "=": "--data-dir=/x" gives "/x".
                folder = std::string(argument.substr(DATA_DIR.size() + 1));
            }
            // An empty folder would read as "not given", and the check for a second --data-dir
            // relies on that.
            if (folder.empty()) return refuse("--data-dir needs a folder.");
            if (!options.data_dir.empty()) return refuse("--data-dir is given twice.");
            options.data_dir = std::move(folder);
        } else {
            return refuse("Unknown option: " + std::string(argument));
        }
        if (!accepted) return refuse(std::string(argument) + " cannot be combined with another action.");
    }
    return options;
}

// Fixed text, not built from the parser's options, so a change to either must be made in both.
std::string usage_text() {
    return "Usage: orvane [--data-dir FOLDER] [--update-yt-dlp | --get-deno]\n"
           "       orvane --help | --version\n"
           "\n"
           "Without options Orvane serves its page on http://127.0.0.1:5000 and opens it\n"
           "in the browser.\n"
           "\n"
           "  --data-dir FOLDER  keep the settings, the queue and the history in FOLDER\n"
           "                     instead of the user's own folders\n"
           "  --update-yt-dlp    fetch the newest yt-dlp into the tools folder, then end\n"
           "  --get-deno         fetch Deno into the tools folder, then end\n"
           "  --help             show this text\n"
           "  --version          show the version\n"
           "\n"
           "A file named \"portable\" beside the program keeps everything beside it.\n";
}

std::string version_text() { return std::string("Orvane ") + ORVANE_VERSION + "\n"; }

}  // namespace orvane::app

#include "tools/program_run.h"

#include "platform/paths.h"
#include "text/unicode.h"
#include "tools/tool_lookup.h"

namespace orvane::tools {

std::string run_failure(std::string_view name, const platform::ProcessOutcome& outcome,
                        std::chrono::seconds time_limit, std::string_view last_line) {
    std::string text(name);
    if (!outcome.started) return text + " could not be started (" + outcome.start_error + ")";
    if (outcome.timed_out) return text + " did not finish within " + std::to_string(time_limit.count()) + " s";
    if (outcome.signal != 0) {
        text += " was stopped by signal " + std::to_string(outcome.signal);
    } else if (outcome.exit_code != 0) {
        text += " exited with status " + std::to_string(outcome.exit_code);
    } else {
        return {};
    }
    if (!last_line.empty()) {
        text += ": ";
        text += last_line;
    }
    return text;
}

FirstLine first_output_line(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            std::chrono::seconds time_limit) {
    std::vector<std::string> argv = {platform::path_to_utf8(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProcessOptions options;
    options.time_limit = time_limit;
    // The time limit is ours to enforce: a check that hangs must not outlive us.
    options.end_with_parent = true;
    FirstLine answer;
    std::string last_line;
    const auto keep_last = [&](std::string_view line) {
        if (!text::trim(line).empty()) last_line = std::string(text::trim(line));
    };
    const auto outcome = platform::run_process(
        argv, options,
        [&](std::string_view line) {
            if (!answer.line && !text::trim(line).empty()) answer.line = std::string(text::trim(line));
            keep_last(line);
        },
        keep_last);
    const std::string name = platform::path_to_utf8(program.filename());
    answer.failure = run_failure(name, outcome, time_limit, last_line);
    if (!answer.failure.empty()) {
        answer.line.reset();
    } else if (!answer.line) {
        answer.failure = name + " printed nothing";
    }
    return answer;
}

platform::ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::stop_token& stop, const platform::LineSink& on_stdout,
                                  const platform::LineSink& on_stderr) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(platform::path_to_utf8(program));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::run_process(argv, {.end_with_parent = true, .environment = tool_environment(), .stop = stop},
                                 on_stdout, on_stderr);
}

}  // namespace orvane::tools

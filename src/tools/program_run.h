#pragma once
// Runs of the tools' own programs (a version check, a trial run, the
// system's tar) and the sentence that says why one failed: which program,
// and the system's reason (could not start, time limit, exit status or
// signal, and the last line it printed).

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace orvane::tools {

// "NAME could not be started (reason)", "NAME did not finish within 60 s",
// "NAME exited with status 2: <last line>", "NAME was stopped by signal 9";
// empty for a run that started and exited with status 0.
std::string run_failure(std::string_view name, const platform::ProcessOutcome& outcome,
                        std::chrono::seconds time_limit, std::string_view last_line);

struct FirstLine {
    std::optional<std::string> line;  // the first non-blank line on stdout
    std::string failure;              // when there is none: why, as run_failure says it
};

// Runs `program arguments...`, ending it and what it started after
// `time_limit`, and answers with the first non-blank line it printed when it
// exits with status 0.
FirstLine first_output_line(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            std::chrono::seconds time_limit);

// Runs `program arguments...` as every step of a download runs a tool: in
// tool_environment(), ending with us, and ended with all it started once
// `stop` is asked for.
platform::ProcessOutcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                  const std::stop_token& stop, const platform::LineSink& on_stdout,
                                  const platform::LineSink& on_stderr);

}  // namespace orvane::tools

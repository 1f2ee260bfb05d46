#include "tools/deno_fetch.h"

#include <chrono>

#include "platform/paths.h"
#include "platform/tool_files.h"
#include "tools/program_run.h"
#include "tools/temporary_files.h"
#include "tools/zip_member.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RELEASE_PATH = "/denoland/deno/releases/latest/download/";
constexpr std::chrono::seconds NEW_COPY_TIME_LIMIT{60};

ToolFetchResult failure(const std::string& reason) {
    return {false, "Deno could not be fetched: " + reason + ". The tools folder is unchanged."};
}

// A name beginning with "." until the copy is in place.
fs::path hidden(const fs::path& folder, std::string_view name) {
    std::string file = ".";
    file.append(name);
    return folder / file;
}

}  // namespace

std::string deno_release_address(const ReleaseSource& source, std::string_view file) {
    return source.host + std::string(RELEASE_PATH) + std::string(file);
}

ToolFetchResult fetch_deno(const ReleaseSource& source, const ToolFolder& destination,
                           const std::function<void(double)>& on_percent) {
    if (!source.error.empty()) return failure(source.error);
    std::string problem;
    const auto lock = lock_tool_folder(destination, problem);
    if (!lock) return failure(problem);

    const std::string asset = platform::deno_release_file();
    const TemporaryPath zip(hidden(destination.tools_folder, "deno-new.zip"));
    problem = fetch_checked({deno_release_address(source, asset + ".sha256sum"),
                             hidden(destination.tools_folder, "deno.sha256sum.part"), asset,
                             deno_release_address(source, asset), zip.path()},
                            source.loopback_http, on_percent);
    if (!problem.empty()) return failure(problem);

    const std::string program = platform::executable_name("deno");
    TemporaryPath unpacked(hidden(destination.tools_folder, platform::executable_name("deno-new")));
    problem = extract_zip_member(zip.path(), program, unpacked.path());
    if (!problem.empty()) return failure(program + " could not be taken out of the zip: " + problem);

    std::string error;
    if (!platform::make_executable(unpacked.path(), error)) {
        return failure("the new " + program + " could not be made executable (" + error + ")");
    }
    const FirstLine version = first_output_line(unpacked.path(), {"--version"}, NEW_COPY_TIME_LIMIT);
    if (!version.line) return failure("the downloaded " + program + " does not run: " + version.failure);
    const fs::path target = destination.tools_folder / program;
    if (!platform::replace_file(unpacked.path(), target, error)) {
        return failure("the new copy could not be put in place (" + error + ")");
    }
    unpacked.keep();
    if (on_percent) on_percent(100);
    return {true, "Deno is now in place (" + platform::path_to_utf8(target) + "): " + *version.line + "."};
}

}  // namespace orvane::tools

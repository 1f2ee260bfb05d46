#include "tools/ffmpeg_fetch.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/tool_files.h"
#include "text/unicode.h"
#include "tools/program_run.h"
#include "tools/temporary_files.h"

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RELEASE_PATH = "/yt-dlp/FFmpeg-Builds/releases/download/latest/";
constexpr std::string_view ZIP_FOLDER = "ffmpeg-master-latest-win64-gpl/bin/";
constexpr std::chrono::seconds EXTRACT_TIME_LIMIT{120};
constexpr std::chrono::seconds NEW_COPY_TIME_LIMIT{60};

ToolFetchResult failure(const std::string& reason) {
    return {false, "FFmpeg could not be fetched: " + reason + ". The tools folder is unchanged."};
}

}  // namespace

std::string ffmpeg_release_address(const ReleaseSource& source, std::string_view file) {
    return source.host + std::string(RELEASE_PATH) + std::string(file);
}

std::vector<std::string> ffmpeg_zip_members() {
    return {std::string(ZIP_FOLDER) + "ffmpeg.exe", std::string(ZIP_FOLDER) + "ffprobe.exe"};
}

std::vector<std::string> zip_extract_command(const fs::path& tar, const fs::path& zip, const fs::path& folder,
                                             const std::vector<std::string>& members) {
    std::vector<std::string> command = {platform::path_to_utf8(tar), "-x", "-f", platform::path_to_utf8(zip),
                                        "-C", platform::path_to_utf8(folder)};
    command.insert(command.end(), members.begin(), members.end());
    return command;
}

ToolFetchResult fetch_ffmpeg(const ReleaseSource& source, const ToolFolder& destination, const fs::path& tar,
                             const std::function<void(double)>& on_percent) {
    if (!source.error.empty()) return failure(source.error);
    std::error_code ec;
    if (!fs::is_regular_file(tar, ec)) {
        return failure(platform::path_to_utf8(tar) +
                       ", which takes the programs out of the zip, was not found");
    }
    std::string problem;
    const auto lock = lock_tool_folder(destination, problem);
    if (!lock) return failure(problem);

    const TemporaryPath zip(destination.tools_folder / ".ffmpeg-new.zip");
    problem = fetch_checked({ffmpeg_release_address(source, FFMPEG_SUMS_FILE),
                             destination.tools_folder / ".checksums.sha256.part", std::string(FFMPEG_ZIP_FILE),
                             ffmpeg_release_address(source, FFMPEG_ZIP_FILE), zip.path()},
                            source.loopback_http, on_percent);
    if (!problem.empty()) return failure(problem);

    const TemporaryPath folder(destination.tools_folder / ".ffmpeg-new");
    fs::remove_all(folder.path(), ec);
    if (!fs::create_directory(folder.path(), ec)) {
        return failure("no folder to unpack into could be made (" + ec.message() + ")");
    }
    const auto members = ffmpeg_zip_members();
    platform::ProcessOptions run_options;
    run_options.time_limit = EXTRACT_TIME_LIMIT;
    run_options.end_with_parent = true;  // the limit is ours to enforce
    std::string last_line;
    const auto keep_last = [&](std::string_view line) {
        if (!text::trim(line).empty()) last_line = std::string(text::trim(line));
    };
    const auto outcome = platform::run_process(zip_extract_command(tar, zip.path(), folder.path(), members),
                                               run_options, keep_last, keep_last);
    if (const std::string why = run_failure(platform::path_to_utf8(tar.filename()), outcome,
                                            EXTRACT_TIME_LIMIT, last_line);
        !why.empty()) {
        return failure("ffmpeg.exe and ffprobe.exe could not be taken out of the zip: " + why);
    }
    std::vector<fs::path> unpacked;
    for (const auto& member : members) {
        unpacked.push_back(folder.path() / platform::path_from_utf8(member));
        if (!fs::is_regular_file(unpacked.back(), ec)) {
            return failure("the zip holds no " + member);
        }
    }
    const FirstLine version = first_output_line(unpacked.front(), {"-version"}, NEW_COPY_TIME_LIMIT);
    if (!version.line) return failure("the downloaded ffmpeg.exe does not run: " + version.failure);

    for (std::size_t i = 0; i < unpacked.size(); ++i) {
        const fs::path& file = unpacked[i];
        std::string error;
        if (platform::replace_file(file, destination.tools_folder / file.filename(), error)) continue;
        const std::string reason =
            platform::path_to_utf8(file.filename()) + " could not be put in place (" + error + ")";
        if (i == 0) return failure(reason);
        // Each program is replaced in one step, the pair is not.
        return {false, "FFmpeg could not be fetched completely: " + reason +
                           "; the new ffmpeg.exe is in place, try again to finish."};
    }
    if (on_percent) on_percent(100);
    return {true,
            "FFmpeg is now in place (" + platform::path_to_utf8(destination.tools_folder) + "): " + *version.line + "."};
}

bool ffmpeg_fetch_offered() { return platform::system_zip_reader().has_value(); }

}  // namespace orvane::tools

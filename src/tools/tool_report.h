#pragma once
// What Orvane knows about its tools: which yt-dlp, FFmpeg, ffprobe and
// JavaScript runtime it would use, from where, and in which version.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_lookup.h"

namespace orvane::tools {

struct ToolState {
    bool found = false;
    std::filesystem::path path;
    ToolSource source = ToolSource::path;
    std::optional<std::string> version;
    std::optional<int> age_days;  // yt-dlp only: days since its release date
};

struct RuntimeState {
    bool found = false;
    std::string name;  // "deno", "node", "bun" or "quickjs"
    std::filesystem::path path;
    std::optional<std::string> version;
};

struct ToolReport {
    ToolState yt_dlp;
    ToolState ffmpeg;
    ToolState ffprobe;
    RuntimeState js_runtime;
};

// yt-dlp older than this many days is reported as old.
inline constexpr int YTDLP_OLD_AFTER_DAYS = 90;
// yt-dlp releases from this date on need a JavaScript runtime for YouTube.
inline constexpr std::string_view YTDLP_NEEDS_JS_RUNTIME_FROM = "2025.11.12";

// The release date in a yt-dlp version ("2026.10.26", also "2026.10.26.1234").
std::optional<std::chrono::year_month_day> ytdlp_release_date(std::string_view version);

// Whole days from the release date to `today`; nullopt for a version that is no date.
std::optional<int> ytdlp_age_days(std::string_view version, std::chrono::sys_days today);

bool ytdlp_needs_js_runtime(std::string_view version);

// "--js-runtimes" value ("node:/usr/bin/node") for yt-dlp, or nullopt when
// yt-dlp must get none: a release before runtimes were supported (it
// would reject the option), no runtime, or Deno (yt-dlp's own default,
// which it finds on its PATH: the tool folders come first there, see
// tool_environment).
std::optional<std::string> js_runtimes_value(const std::optional<std::string>& ytdlp_version,
                                             const RuntimeState& runtime);

// The first line a program prints when asked for its version, or nullopt
// when it does not start, fails or hangs.
using VersionProbe =
    std::function<std::optional<std::string>(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments)>;

// Runs the program, killing it after 10 s.
std::optional<std::string> probe_version(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments);

// Looks every tool up in `places` and asks each for its version.
ToolReport inspect_tools(const ToolPlaces& places, const VersionProbe& probe,
                         std::chrono::sys_days today);

// The report as the "yt_dlp", "ffmpeg", "ffprobe" and "js_runtime" members
// of a JSON object, without the braces.
std::string tool_report_members(const ToolReport& report);

// The --js-runtimes value for this yt-dlp with the report's runtime; nullopt
// when the report is about another copy or none is due.
std::optional<std::string> js_runtimes_for(const ToolReport& report, const Tool& ytdlp);

// A sentence to add to yt-dlp's own error when the report's yt-dlp is old,
// otherwise empty.
std::string old_ytdlp_hint(const ToolReport& report);

// Today by the UTC calendar.
std::chrono::sys_days utc_today();

}  // namespace orvane::tools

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
    std::optional<std::string> version;  // what its own --version says
    // yt-dlp's verdict, from its verbose header. A yt-dlp that prints none
    // gives no verdict (`judged` false): a runtime found then counts as
    // supported, as it always did.
    bool supported = false;
    std::optional<std::string> seen_version;  // the version yt-dlp read
    bool judged = false;
};

// One runtime as yt-dlp's verbose header lists it.
struct RuntimeVerdict {
    std::string name;  // as yt-dlp names it: "deno", "node", "bun", "quickjs", "quickjs-ng"
    std::optional<std::string> version;
    bool supported = false;
};

// The runtimes in a "[debug] JS runtimes: deno-2.9.6, node-20.20.2
// (unsupported)" line; an empty list for "none"; nullopt for any other line.
std::optional<std::vector<RuntimeVerdict>> parse_js_runtimes_line(std::string_view line);

// A runtime Orvane found, as it is offered to yt-dlp.
struct RuntimeCandidate {
    std::string name;  // yt-dlp's name for it
    std::filesystem::path path;
};

// yt-dlp's arguments that print its verbose header with exactly these
// runtimes enabled, and no URL: it stops after the header.
std::vector<std::string> runtime_judge_arguments(const std::vector<RuntimeCandidate>& candidates);

// The "JS runtimes:" line that `ytdlp` writes for `arguments`, or nullopt
// when it writes none (too old, or it does not run).
using RuntimeJudge = std::function<std::optional<std::string>(const std::filesystem::path& ytdlp,
                                                              const std::vector<std::string>& arguments)>;

// Runs yt-dlp in the tool environment, ending it after 30 s.
std::optional<std::string> judge_runtimes(const std::filesystem::path& ytdlp,
                                          const std::vector<std::string>& arguments);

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
// would reject the option), no runtime, one yt-dlp refused, or, without
// yt-dlp's verdict, Deno (yt-dlp's own default, which it finds on its
// PATH: the tool folders come first there, see tool_environment). A
// runtime yt-dlp accepted is passed with its path, Deno too, so that the
// copy it judged is the copy it uses.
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

// Looks every tool up in `places` and asks each for its version; a yt-dlp
// that knows runtimes is asked through `judge` which runtimes it accepts
// (no judge: as if it printed no verdict).
ToolReport inspect_tools(const ToolPlaces& places, const VersionProbe& probe,
                         std::chrono::sys_days today, const RuntimeJudge& judge = {});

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

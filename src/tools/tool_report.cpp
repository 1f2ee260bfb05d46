#include "tools/tool_report.h"

#include <charconv>

#include "platform/paths.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/program_run.h"

namespace orvane::tools {

namespace {

constexpr std::chrono::seconds VERSION_TIME_LIMIT{10};

std::optional<int> leading_number(std::string_view& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// "v20.11.1" or "20.11.1" -> 20.
std::optional<int> major_version(std::string_view version) {
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return leading_number(version);
}

std::string text_or_null(const std::optional<std::string>& value) {
    return value ? text::json_string(*value) : "null";
}

std::string tool_json(const ToolState& tool, bool with_age) {
    text::JsonObjectWriter json;
    json.boolean("found", tool.found);
    if (tool.found) {
        json.string("path", platform::path_to_utf8(tool.path));
        json.string("source", source_name(tool.source));
    } else {
        json.null("path").null("source");
    }
    json.raw("version", text_or_null(tool.version));
    if (with_age) {
        if (tool.age_days) {
            json.integer("age_days", *tool.age_days);
        } else {
            json.null("age_days");
        }
    }
    return json.str();
}

std::string runtime_json(const RuntimeState& runtime) {
    text::JsonObjectWriter json;
    json.boolean("found", runtime.found);
    if (runtime.found) {
        json.string("name", runtime.name).string("path", platform::path_to_utf8(runtime.path));
    } else {
        json.null("name").null("path");
    }
    json.raw("version", text_or_null(runtime.version));
    return json.str();
}

ToolState inspect_tool(std::string_view name, const ToolPlaces& places, const VersionProbe& probe,
                       const std::vector<std::string>& version_arguments) {
    ToolState state;
    const auto tool = find_tool_in(name, places);
    if (!tool) return state;
    state.found = true;
    state.path = tool->path;
    state.source = tool->source;
    state.version = probe(tool->path, version_arguments);
    return state;
}

}  // namespace

std::optional<std::chrono::year_month_day> ytdlp_release_date(std::string_view version) {
    version = text::trim(version);
    const auto year = leading_number(version);
    if (!year || version.empty() || version.front() != '.') return std::nullopt;
    version.remove_prefix(1);
    const auto month = leading_number(version);
    if (!month || version.empty() || version.front() != '.') return std::nullopt;
    version.remove_prefix(1);
    const auto day = leading_number(version);
    if (!day || (!version.empty() && version.front() != '.')) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *year < 2000) return std::nullopt;
    return date;
}

std::optional<int> ytdlp_age_days(std::string_view version, std::chrono::sys_days today) {
    const auto date = ytdlp_release_date(version);
    if (!date) return std::nullopt;
    return static_cast<int>((today - std::chrono::sys_days{*date}).count());
}

bool ytdlp_needs_js_runtime(std::string_view version) {
    const auto date = ytdlp_release_date(version);
    return date && *date >= *ytdlp_release_date(YTDLP_NEEDS_JS_RUNTIME_FROM);
}

std::optional<std::string> js_runtimes_value(const std::optional<std::string>& ytdlp_version,
                                             const RuntimeState& runtime) {
    if (!ytdlp_version || !ytdlp_needs_js_runtime(*ytdlp_version)) return std::nullopt;
    if (!runtime.found || runtime.name == "deno") return std::nullopt;
    return runtime.name + ":" + platform::path_to_utf8(runtime.path);
}

std::optional<std::string> probe_version(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) {
    return first_output_line(program, arguments, VERSION_TIME_LIMIT).line;
}

ToolReport inspect_tools(const ToolPlaces& places, const VersionProbe& probe,
                         std::chrono::sys_days today) {
    ToolReport report;
    report.yt_dlp = inspect_tool("yt-dlp", places, probe, {"--version"});
    if (report.yt_dlp.version) report.yt_dlp.age_days = ytdlp_age_days(*report.yt_dlp.version, today);
    report.ffmpeg = inspect_tool("ffmpeg", places, probe, {"-version"});
    report.ffprobe = inspect_tool("ffprobe", places, probe, {"-version"});

    struct Candidate {
        const char* program;
        const char* name;
    };
    // yt-dlp's own order of preference; Deno is the one it enables by default.
    static constexpr Candidate candidates[] = {
        {"deno", "deno"}, {"node", "node"}, {"bun", "bun"}, {"qjs", "quickjs"}};
    for (const auto& candidate : candidates) {
        const auto tool = find_tool_in(candidate.program, places);
        if (!tool) continue;
        auto version = probe(tool->path, {"--version"});
        if (std::string_view(candidate.name) == "node") {
            // yt-dlp needs Node 20 or later; an older or silent one is passed over.
            const auto major = version ? major_version(*version) : std::nullopt;
            if (!major || *major < 20) continue;
        }
        report.js_runtime = {true, candidate.name, tool->path, std::move(version)};
        break;
    }
    return report;
}

std::string tool_report_members(const ToolReport& report) {
    return "\"yt_dlp\": " + tool_json(report.yt_dlp, true) + ", \"ffmpeg\": " +
           tool_json(report.ffmpeg, false) + ", \"ffprobe\": " + tool_json(report.ffprobe, false) +
           ", \"js_runtime\": " + runtime_json(report.js_runtime);
}

std::optional<std::string> js_runtimes_for(const ToolReport& report, const Tool& ytdlp) {
    if (!report.yt_dlp.found || report.yt_dlp.path != ytdlp.path) return std::nullopt;
    return js_runtimes_value(report.yt_dlp.version, report.js_runtime);
}

std::string old_ytdlp_hint(const ToolReport& report) {
    if (!report.yt_dlp.age_days || *report.yt_dlp.age_days <= YTDLP_OLD_AFTER_DAYS) return {};
    return "This yt-dlp is " + std::to_string(*report.yt_dlp.age_days) +
           " days old; sites change often, and updating yt-dlp usually fixes this.";
}

std::chrono::sys_days utc_today() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

}  // namespace orvane::tools

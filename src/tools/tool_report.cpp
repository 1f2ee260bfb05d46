#include "tools/tool_report.h"

#include <charconv>

#include "platform/paths.h"
#include "platform/process.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/program_run.h"

namespace orvane::tools {

namespace {

constexpr std::chrono::seconds VERSION_TIME_LIMIT{10};
// yt-dlp's header takes one start of it (about 1.5 s from source) plus
// each runtime's own version check.
constexpr std::chrono::seconds JUDGE_TIME_LIMIT{30};
constexpr std::string_view JS_RUNTIMES_LABEL = "JS runtimes: ";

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
    json.boolean("supported", runtime.supported);
    json.raw("seen_version", text_or_null(runtime.seen_version));
    return json.str();
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

RuntimeVerdict parse_verdict(std::string_view item) {
    RuntimeVerdict verdict;
    verdict.supported = true;
    for (const std::string_view mark : {std::string_view(" (unsupported)"), std::string_view(" (unknown)")}) {
        if (ends_with(item, mark)) {
            item.remove_suffix(mark.size());
            verdict.supported = false;
        }
    }
    // Versions may hold '-' (QuickJS: 2024-01-13), names too (quickjs-ng):
    // the longest known name wins.
    static constexpr std::string_view names[] = {"quickjs-ng", "quickjs", "deno", "node", "bun"};
    std::string_view name;
    for (const std::string_view known : names) {
        if (item.substr(0, known.size()) == known &&
            (item.size() == known.size() || item[known.size()] == '-')) {
            name = known;
            break;
        }
    }
    if (name.empty()) name = item.substr(0, item.find('-'));
    verdict.name = std::string(name);
    if (item.size() > name.size() + 1) verdict.version = std::string(item.substr(name.size() + 1));
    if (!verdict.version) verdict.supported = false;
    return verdict;
}

// The verdict on the candidate `name` ("quickjs" covers QuickJS-NG).
const RuntimeVerdict* verdict_for(const std::vector<RuntimeVerdict>& verdicts, std::string_view name) {
    for (const auto& verdict : verdicts) {
        if (verdict.name == name || (name == "quickjs" && verdict.name == "quickjs-ng")) return &verdict;
    }
    return nullptr;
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

std::optional<std::vector<RuntimeVerdict>> parse_js_runtimes_line(std::string_view line) {
    const auto at = line.find(JS_RUNTIMES_LABEL);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::trim(line.substr(at + JS_RUNTIMES_LABEL.size()));
    std::vector<RuntimeVerdict> verdicts;
    if (rest.empty() || rest.substr(0, 4) == "none") return verdicts;
    while (!rest.empty()) {
        const auto comma = rest.find(", ");
        verdicts.push_back(parse_verdict(text::trim(rest.substr(0, comma))));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    return verdicts;
}

std::vector<std::string> runtime_judge_arguments(const std::vector<RuntimeCandidate>& candidates) {
    // No URL: yt-dlp prints the header, then its usage error, and exits.
    std::vector<std::string> args = {"-v", "--ignore-config", "--no-colors", "--no-js-runtimes"};
    for (const auto& candidate : candidates) {
        args.insert(args.end(), {"--js-runtimes", candidate.name + ":" + platform::path_to_utf8(candidate.path)});
    }
    return args;
}

std::optional<std::string> judge_runtimes(const std::filesystem::path& ytdlp,
                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {platform::path_to_utf8(ytdlp)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::optional<std::string> found;
    const auto keep = [&](std::string_view line) {
        if (!found && line.find(JS_RUNTIMES_LABEL) != std::string_view::npos) found = std::string(line);
    };
    // Its exit status says nothing here: without a URL it is always 2.
    (void)platform::run_process(
        argv, {.end_with_parent = true, .time_limit = JUDGE_TIME_LIMIT, .environment = tool_environment()},
        keep, keep);
    return found;
}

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
    if (!runtime.found || !runtime.supported) return std::nullopt;
    if (!runtime.judged && runtime.name == "deno") return std::nullopt;
    return runtime.name + ":" + platform::path_to_utf8(runtime.path);
}

std::optional<std::string> probe_version(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments) {
    return first_output_line(program, arguments, VERSION_TIME_LIMIT).line;
}

ToolReport inspect_tools(const ToolPlaces& places, const VersionProbe& probe,
                         std::chrono::sys_days today, const RuntimeJudge& judge) {
    ToolReport report;
    report.yt_dlp = inspect_tool("yt-dlp", places, probe, {"--version"});
    if (report.yt_dlp.version) report.yt_dlp.age_days = ytdlp_age_days(*report.yt_dlp.version, today);
    report.ffmpeg = inspect_tool("ffmpeg", places, probe, {"-version"});
    report.ffprobe = inspect_tool("ffprobe", places, probe, {"-version"});

    struct Candidate {
        const char* program;
        const char* name;
    };
    // Deno first: it is the one yt-dlp enables by default.
    static constexpr Candidate candidates[] = {
        {"deno", "deno"}, {"node", "node"}, {"bun", "bun"}, {"qjs", "quickjs"}};
    std::vector<RuntimeCandidate> found;
    for (const auto& candidate : candidates) {
        if (const auto tool = find_tool_in(candidate.program, places)) found.push_back({candidate.name, tool->path});
    }

    // yt-dlp is the judge: it alone knows which versions it accepts today.
    std::optional<std::vector<RuntimeVerdict>> verdicts;
    if (judge && !found.empty() && report.yt_dlp.version && ytdlp_needs_js_runtime(*report.yt_dlp.version)) {
        if (const auto line = judge(report.yt_dlp.path, runtime_judge_arguments(found))) {
            verdicts = parse_js_runtimes_line(*line);
        }
    }
    if (verdicts) {
        // The first one it accepts; if none, the first one found, refused.
        const RuntimeCandidate* chosen = found.empty() ? nullptr : &found.front();
        for (const auto& candidate : found) {
            const auto* verdict = verdict_for(*verdicts, candidate.name);
            if (verdict && verdict->supported) {
                chosen = &candidate;
                break;
            }
        }
        if (chosen) {
            const auto* verdict = verdict_for(*verdicts, chosen->name);
            report.js_runtime = {true,
                                 chosen->name,
                                 chosen->path,
                                 probe(chosen->path, {"--version"}),
                                 verdict && verdict->supported,
                                 verdict ? verdict->version : std::nullopt,
                                 true};
        }
        return report;
    }
    for (const auto& candidate : found) {
        auto version = probe(candidate.path, {"--version"});
        if (candidate.name == "node") {
            // Without yt-dlp's verdict: Node 20 or later; an older or silent one is passed over.
            const auto major = version ? major_version(*version) : std::nullopt;
            if (!major || *major < 20) continue;
        }
        report.js_runtime = {true, candidate.name, candidate.path, std::move(version), true, std::nullopt, false};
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

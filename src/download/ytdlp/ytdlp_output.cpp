/*
 * Turns single lines of yt-dlp's output into values the rest of the program can use. Progress and
 * item lines share one path: the marker that ytdlp_arguments.cpp put into the print template is
 * cut off, and the rest must parse as a JSON object. Error, warning and live-status lines are
 * matched by prefix alone. A line that does not fit gives nullopt, and no state is kept between
 * calls.
 */
#include "download/ytdlp/ytdlp_output.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::download {

namespace {

// The marker must start at the line's first byte. Broken JSON ends in nullopt like a foreign line,
// so the parser's exceptions never reach the caller.
std::optional<nlohmann::json> json_after_marker(std::string_view line, std::string_view marker) {
    if (!line.starts_with(marker)) return std::nullopt;
    line.remove_prefix(marker.size());
    try {
        auto value = nlohmann::json::parse(line);
        if (value.is_object()) return value;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// A missing key, a JSON null and a number in quotes all count as unknown, not as zero.
std::optional<double> number_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<ProgressReport> parse_progress_line(std::string_view line) {
    const auto object = json_after_marker(line, PROGRESS_MARKER);
    if (!object) return std::nullopt;
    auto kind = text_field(*object, "status");
    if (!kind) return std::nullopt;

    ProgressReport report;
    report.kind = std::move(*kind);
    report.total_bytes = number_field(*object, "total_bytes");
    report.total_bytes_estimate = number_field(*object, "total_bytes_estimate");
    report.downloaded_bytes = number_field(*object, "downloaded_bytes");
    report.speed = number_field(*object, "speed");
    if (const auto eta = number_field(*object, "eta")) {
        // Whole seconds; anything beyond a sane range is clamped, never overflows.
        constexpr double limit = 1e15;
        // The clamp must come before the cast, since converting a double outside the int64 range
        // is undefined. 12.7 becomes 12.
        report.eta = static_cast<std::int64_t>(std::floor(std::clamp(*eta, -limit, limit)));
    }
    report.speed_text = text_field(*object, "_speed_str");
    report.eta_text = text_field(*object, "_eta_str");
    report.percent_text = text_field(*object, "_percent_str");
    // Not every downloader reports "filename"; the one it writes names the part too.
    report.filename = text_field(*object, "filename");
    if (!report.filename) report.filename = text_field(*object, "tmpfilename");
    return report;
}

std::optional<nlohmann::json> parse_item_line(std::string_view line) {
    return json_after_marker(line, ITEM_MARKER);
}

std::optional<std::string> parse_error_line(std::string_view line) {
    constexpr std::string_view prefix = "ERROR: ";
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(line.substr(prefix.size()));
}

std::optional<std::string> parse_warning_line(std::string_view line) {
    if (!line.starts_with("WARNING: ")) return std::nullopt;
    return std::string(line);
}

// The rest is returned untrimmed; a bare marker gives an empty string, not nullopt.
std::optional<std::string> parse_live_status_line(std::string_view line) {
    if (!line.starts_with(LIVE_STATUS_MARKER)) return std::nullopt;
    return std::string(line.substr(LIVE_STATUS_MARKER.size()));
}

}  // namespace orvane::download

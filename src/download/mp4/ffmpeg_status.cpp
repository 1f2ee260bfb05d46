#include "download/mp4/ffmpeg_status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "text/ascii_case.h"
#include "text/decimal.h"
#include "text/unicode.h"

namespace orvane::download {

namespace {

// Digits with an optional fraction, the whole of `text`: a field of a clock.
std::optional<double> read_unsigned(std::string_view text) {
    if (text.empty() || !text::is_ascii_digit(text.front())) return std::nullopt;
    const auto value = text::read_decimal(text);
    if (!value || text.find_first_of("eE") != std::string_view::npos) return std::nullopt;
    return value;
}

// FFmpeg prints the speed with "%4.3g", so a fast copy reads "5.07e+03x".
// Shown in plain digits either way.
std::optional<std::pair<double, std::string>> read_speed(std::string_view text) {
    if (!text.ends_with('x')) return std::nullopt;
    text.remove_suffix(1);
    if (text.empty() || !text::is_ascii_digit(text.front())) return std::nullopt;
    const auto value = text::read_decimal(text);
    if (!value) return std::nullopt;
    if (text.find_first_of("eE") == std::string_view::npos) return std::pair{*value, std::string(text) + "x"};
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, *value, std::chars_format::fixed);
    if (written.ec != std::errc()) return std::nullopt;
    return std::pair{*value, std::string(digits, written.ptr) + "x"};
}

// "HH:MM:SS.cc" as seconds; hours may have any number of digits, and some
// builds print a negative time before the first packet is written.
std::optional<double> read_clock(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto hours = read_unsigned(text.substr(0, first));
    const auto minutes = read_unsigned(text.substr(first + 1, second - first - 1));
    const auto seconds = read_unsigned(text.substr(second + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;
    const double total = *hours * 3600 + *minutes * 60 + *seconds;
    return negative ? -total : total;
}

// The value of `key=` in a status line: the key must start a token, and
// FFmpeg pads some values with blanks after the '=' ("speed=   0x").
std::optional<std::string_view> token_value(std::string_view line, std::string_view key) {
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        if (at != 0 && line[at - 1] != ' ') continue;
        std::size_t start = at + key.size();
        while (start < line.size() && line[start] == ' ') ++start;
        std::size_t end = start;
        while (end < line.size() && line[end] != ' ') ++end;
        return line.substr(start, end - start);
    }
    return std::nullopt;
}

}  // namespace

std::optional<DurationLine> parse_duration_line(std::string_view line) {
    // Metadata lines read "    DURATION        : ..." and never start with this.
    constexpr std::string_view key = "Duration: ";
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.starts_with(key)) return std::nullopt;
    std::string_view value = trimmed.substr(key.size());
    value = value.substr(0, value.find(','));
    if (value == "N/A") return DurationLine{std::nullopt};
    const auto seconds = read_clock(value);
    if (!seconds) return std::nullopt;
    return DurationLine{seconds};
}

std::optional<StatusLine> parse_status_line(std::string_view line) {
    const auto time = token_value(line, "time=");
    if (!time) return std::nullopt;
    StatusLine status;
    if (*time != "N/A") {
        status.time = read_clock(*time);
        if (!status.time) return std::nullopt;
    }
    // A speed that cannot be read costs only the speed: the time still counts.
    if (const auto speed = token_value(line, "speed=")) {
        if (const auto read = read_speed(*speed)) {
            status.speed = read->first;
            status.speed_text = read->second;
        }
    }
    return status;
}

std::string conversion_eta(double seconds) {
    // Beyond any real encode; keeps the rounding below in range.
    constexpr double LONGEST = 1e9;
    const std::int64_t whole = std::llround(std::clamp(seconds, 0.0, LONGEST));
    return format_eta(whole);
}

bool ConversionMeter::feed(std::string_view line) {
    const ConversionProgress before = progress_;
    if (const auto duration = parse_duration_line(line)) {
        // Only the input has a duration line; the first one is it.
        if (duration_seen_) return false;
        duration_seen_ = true;
        if (duration->seconds && *duration->seconds > 0) {
            duration_ = duration->seconds;
        } else {
            progress_.eta = "Unknown";
        }
        return progress_ != before;
    }
    const auto status = parse_status_line(line);
    if (!status) return false;
    if (status->speed) progress_.speed = status->speed_text;
    if (duration_ && status->time && *status->time > 0) {
        const double written = std::min(*status->time, *duration_);
        const double share = round_to_tenth(written / *duration_ * 100);
        if (share > progress_.percent.value) progress_.percent = {share, false};
        if (status->speed && *status->speed > 0) {
            progress_.eta = conversion_eta((*duration_ - written) / *status->speed);
        }
    }
    return progress_ != before;
}

void ConversionMeter::finish() {
    progress_.percent = {100, true};
    progress_.eta = conversion_eta(0);
}

}  // namespace orvane::download

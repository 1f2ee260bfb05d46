#pragma once
// FFmpeg's own status output, read for the progress of the MP4 step. Only
// the tokens relied on are read: the input's "Duration:" line and, in the
// status lines that FFmpeg redraws with carriage returns, "time=" and
// "speed=". The rest of those lines changes between versions ("kB" became
// "KiB", "elapsed=" was added), so it is left alone.

#include <optional>
#include <string>
#include <string_view>

#include "download/progress/progress.h"

namespace orvane::download {

// The input's "  Duration: 00:00:30.03, start: 0.000000, bitrate: ..." line.
struct DurationLine {
    std::optional<double> seconds;  // nullopt for "Duration: N/A"
};
std::optional<DurationLine> parse_duration_line(std::string_view line);

// One status line: "frame=  886 ... time=00:00:29.99 ... speed=1.51x ...".
// The line counts once its time= reads; a speed that does not read is
// left out.
struct StatusLine {
    std::optional<double> time;   // seconds written so far; nullopt for "N/A"
    std::optional<double> speed;  // speed factor; nullopt for "N/A" or unreadable
    std::string speed_text;       // "1.51x" as FFmpeg wrote it, "5070x" for "5.07e+03x"; else empty
};
std::optional<StatusLine> parse_status_line(std::string_view line);

// The time left of a conversion: "59s", "2m 5s" as the download's, and
// "1h 02m 03s" from an hour on.
std::string conversion_eta(double seconds);

// Follows one FFmpeg run line by line and words its progress: the percent
// is the share of the input's duration written so far, at most 100 and
// never lower than before; the time left is what remains of the duration at
// the current speed. An input of unknown duration keeps percent 0 and the
// time left "Unknown".
class ConversionMeter {
public:
    // One line of FFmpeg's standard error; true when the figures changed.
    bool feed(std::string_view line);
    // FFmpeg has ended successfully: everything is written.
    void finish();
    [[nodiscard]] const ConversionProgress& progress() const { return progress_; }

private:
    bool duration_seen_ = false;
    std::optional<double> duration_;
    ConversionProgress progress_;
};

}  // namespace orvane::download

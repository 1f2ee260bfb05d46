#pragma once
// A download's progress record and the downloader's progress hook.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::download {

// A percentage keeps the form it was written in: whole after a reset (0) or
// a finished file (100), fractional when computed (45.3, 100.0).
struct Percent {
    double value = 0;
    bool whole = true;
    friend bool operator==(const Percent&, const Percent&) = default;
};

struct ProgressRecord {
    std::string status = "idle";  // "idle", "downloading", "processing" or "converting"
    Percent percent;
    std::string speed = "0 KB/s";
    std::string eta = "Calculating";
    // Whether the downloader has reported since the reset: until then it is
    // still reading the item's page and nothing is being fetched.
    bool reported = false;
    // Bytes of the current file, where the downloader knows them (the total
    // may be its estimate). Cleared when FFmpeg takes over.
    std::optional<double> downloaded_bytes;
    std::optional<double> total_bytes;
    // Which stream of a download fetched as picture and sound in two parts
    // is coming now: "video", "audio", or empty for a download in one part
    // (and for FFmpeg's step). yt-dlp fetches the picture first and names
    // each part "<stem>.f<format>.<ext>"; `first_part` is the picture's name.
    std::string stream;
    std::string first_part;
    friend bool operator==(const ProgressRecord&, const ProgressRecord&) = default;
};

// One report from the downloader, field by field; absent fields are nullopt.
struct ProgressReport {
    std::string kind;  // "downloading", "finished" or another kind
    std::optional<double> total_bytes;
    std::optional<double> total_bytes_estimate;
    std::optional<double> downloaded_bytes;
    std::optional<double> speed;  // bytes per second
    std::optional<std::int64_t> eta;  // whole seconds
    std::optional<std::string> speed_text;
    std::optional<std::string> eta_text;
    std::optional<std::string> percent_text;
    std::optional<std::string> filename;
};

// How far FFmpeg has written the MP4, worded for display: the share of the
// source's duration, FFmpeg's own speed factor ("1.5x") and the time left.
struct ConversionProgress {
    Percent percent;
    std::string speed = "0x";
    std::string eta = "Calculating";
    friend bool operator==(const ConversionProgress&, const ConversionProgress&) = default;
};

// Applies one report to a record: the pure heart of the hook.
void apply_progress_report(ProgressRecord& record, const ProgressReport& report);

// Words shared with the tests: "2.0 KB/s", "1.4 MB/s", "2m 5s", "59s",
// and past an hour "2 h 10 min".
std::string format_speed(double bytes_per_second);
std::string format_eta(std::int64_t seconds);
// Whether a file name is one part of a download in several ("x.f137.mp4").
bool is_format_part(std::string_view filename);
double round_to_tenth(double value);

// The record with its lock. Every operation is one hold of the lock, and the
// lock is never held while anything else is locked, waited for or written.
class ProgressStore {
public:
    void reset();
    void set_status(const std::string& status);
    void apply(const ProgressReport& report);
    // Status "converting" with these figures, in one hold.
    void set_converting(const ConversionProgress& conversion);
    [[nodiscard]] ProgressRecord snapshot() const;

    // Called after every change, on the writer's thread and outside the
    // record's lock (it may take a snapshot). Empty: nobody is told.
    void set_observer(std::function<void()> observer);

private:
    void changed();
    mutable std::mutex mutex_;
    ProgressRecord record_;
    std::mutex observer_lock_;
    std::function<void()> observer_;
};

// The downloader's progress callback: applies the report to the record of
// the download it belongs to.
void ytdl_progress_hook(ProgressStore& record, const ProgressReport& report);

}  // namespace orvane::download

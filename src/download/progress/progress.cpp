/*
 * Turns the downloader's reports and FFmpeg's conversion figures into one display record that
 * several threads may use. A report goes from ytdl_progress_hook through ProgressStore::apply to
 * apply_progress_report, which edits the record while mutex_ is held. Each operation that changes
 * the store releases that lock and then calls changed(), which runs the observer under a lock of
 * its own, so the observer can take a snapshot without deadlock. reset() has to come before the
 * reports of a new download, because the record remembers the name of the first part fetched.
 */
#include "download/progress/progress.h"

#include <array>
#include <charconv>
#include <cmath>

#include "text/decimal.h"
#include "text/unicode.h"

namespace orvane::download {

namespace {

// Fixed-point text with one decimal of the exact binary value, ties to even.
std::string fixed_one_decimal(double value) {
    // The largest double has 309 digits before the point, so 400 characters hold any finite value
    // with its sign and one decimal.
    std::array<char, 400> buf{};
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 1);
    return std::string(buf.data(), result.ptr);
}

// Zero counts as absent: a zero total is never divided by, and a zero speed falls back to the
// downloader's text.
bool present(const std::optional<double>& v) { return v.has_value() && *v != 0; }

// A size that can be shown as whole bytes: no file is a petabyte.
bool byte_count(double v) { return std::isfinite(v) && v >= 0 && v < 1e15; }

// The downloader's own percentage text, e.g. "  45.3%" or "\x1b[0;94m 45.3%".
std::optional<double> percent_from_text(const std::optional<std::string>& text) {
    std::string s = text.value_or("0%");
    std::erase(s, '%');
    std::string_view view = text::trim(s);
    if (view.find('\x1b') != std::string_view::npos) {
        // In coloured text the escape code stands before the number, so the last piece is taken:
        // "\x1b[0;94m 45.3" gives "45.3".
        const auto pieces = text::split_at_space(view);
        view = pieces.empty() ? std::string_view{} : pieces.back();
    }
    const auto value = text::read_decimal(view);
    // Only a finite number can be written into a progress event.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace

// Goes through text so that the result is the double nearest to the one-decimal figure and prints
// as that figure. 45.25 is an exact tie and becomes 45.2.
double round_to_tenth(double value) {
    const std::string text = fixed_one_decimal(value);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return rounded;
}

std::string format_speed(double bytes_per_second) {
    // Exactly 1048576 still reads "1024.0 KB/s"; 1572864 reads "1.5 MB/s".
    if (bytes_per_second > 1048576) return fixed_one_decimal(bytes_per_second / 1048576) + " MB/s";
    return fixed_one_decimal(bytes_per_second / 1024) + " KB/s";
}

std::string format_eta(std::int64_t seconds) {
    if (seconds >= 3600) {
        // Seconds are dropped from an hour on: 7800 gives 7800 / 3600 = 2 and 130 % 60 = 10, so "2
        // h 10 min".
        return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
    }
    if (seconds >= 60) {
        return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
    }
    return std::to_string(seconds) + "s";
}

bool is_format_part(std::string_view filename) {
    const auto slash = filename.find_last_of("/\\");
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    // "<stem>.f<format id>.<ext>", perhaps with ".part" after it.
    if (filename.ends_with(".part")) filename.remove_suffix(5);
    const auto ext_dot = filename.rfind('.');
    // A dot at position 0 is refused here, as ext_dot - 1 would wrap around below and search the
    // whole name.
    if (ext_dot == std::string_view::npos || ext_dot == 0) return false;
    const auto part_dot = filename.rfind('.', ext_dot - 1);
    if (part_dot == std::string_view::npos) return false;
    // In "clip.f137.mp4" the dots are at 4 and 9, and 'f' follows the first. A distance of 2, as
    // in "a.f.mp4", leaves no room for a format id.
    return ext_dot - part_dot > 2 && filename[part_dot + 1] == 'f';
}

namespace {

// The first part a download fetches is its picture; another part is its sound.
void note_stream(ProgressRecord& record, const std::optional<std::string>& filename) {
    if (!filename || !is_format_part(*filename)) {
        record.stream.clear();
        return;
    }
    std::string_view name = *filename;
    if (name.ends_with(".part")) name.remove_suffix(5);  // the file while it is written
    // Only the first part since reset() is remembered. After "x.f137.mp4" has been stored as the
    // picture, "x.f140.m4a" differs from it and is labelled "audio".
    if (record.first_part.empty()) record.first_part = name;
    record.stream = name == record.first_part ? "video" : "audio";
}

// yt-dlp's text for a speed it does not know ("Unknown B/s") says nothing worth showing.
std::string speed_from_text(const std::optional<std::string>& text) {
    const std::string given = text.value_or("0 KB/s");  // the view below points into it
    const std::string_view trimmed = text::trim(given);
    if (trimmed.find("Unknown") != std::string_view::npos) return {};
    return std::string(trimmed);
}

}  // namespace

void apply_progress_report(ProgressRecord& record, const ProgressReport& report) {
    // Speed, time left and byte counts keep the values of the last "downloading" report.
    if (report.kind == "finished") {
        note_stream(record, report.filename);
        record.status = "processing";
        record.percent = {100, true};
        record.reported = true;
        return;
    }
    if (report.kind != "downloading") return;

    record.status = "downloading";
    record.reported = true;
    note_stream(record, report.filename);

    if (present(report.speed) && std::isfinite(*report.speed)) {
        record.speed = format_speed(*report.speed);
    } else {
        record.speed = speed_from_text(report.speed_text);
    }

    // Unlike the speed, a time left of 0 counts as known and shows as "0s".
    if (report.eta) {
        record.eta = format_eta(*report.eta);
    } else {
        record.eta = std::string(text::trim(report.eta_text.value_or("Calculating")));
    }

    const std::optional<double> total =
        present(report.total_bytes) ? report.total_bytes : report.total_bytes_estimate;
    // The byte limit governs only the total that is shown; the percentage below still uses the
    // unfiltered one.
    record.total_bytes = present(total) && byte_count(*total) ? total : std::nullopt;
    record.downloaded_bytes =
        report.downloaded_bytes && byte_count(*report.downloaded_bytes) ? report.downloaded_bytes : std::nullopt;
    // 300 of 800 bytes gives 37.5, and a missing byte count is taken as 0. If neither the total
    // nor the text gives a figure, the previous percentage stays.
    if (present(total)) {
        const double fraction = report.downloaded_bytes.value_or(0) / *total * 100;
        if (std::isfinite(fraction)) record.percent = {round_to_tenth(fraction), false};
    } else if (const auto value = percent_from_text(report.percent_text)) {
        record.percent = {*value, false};
    }
}

void ProgressStore::reset() {
    {
        const std::lock_guard lock(mutex_);
        record_.percent = {0, true};
        record_.status = "downloading";
        record_.speed = "0 KB/s";
        record_.eta = "Calculating";
        record_.reported = false;
        record_.downloaded_bytes.reset();
        record_.total_bytes.reset();
        record_.stream.clear();
        // If the old name stayed, the next download's picture would differ from it and be labelled
        // "audio".
        record_.first_part.clear();
    }
    changed();
}

void ProgressStore::set_status(const std::string& status) {
    {
        const std::lock_guard lock(mutex_);
        record_.status = status;
    }
    changed();
}

void ProgressStore::apply(const ProgressReport& report) {
    {
        const std::lock_guard lock(mutex_);
        apply_progress_report(record_, report);
    }
    changed();
}

void ProgressStore::set_converting(const ConversionProgress& conversion) {
    {
        const std::lock_guard lock(mutex_);
        // Status and figures change under one lock, so no snapshot pairs "converting" with the
        // download's percentage.
        record_.status = "converting";
        record_.percent = conversion.percent;
        record_.speed = conversion.speed;
        record_.eta = conversion.eta;
        record_.stream.clear();
        record_.downloaded_bytes.reset();
        record_.total_bytes.reset();
    }
    changed();
}

ProgressRecord ProgressStore::snapshot() const {
    const std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller gets a consistent record.
    return record_;
}

void ProgressStore::set_observer(std::function<void()> observer) {
    const std::lock_guard lock(observer_lock_);
    observer_ = std::move(observer);
}

void ProgressStore::changed() {
    // Held while the observer runs, so that set_observer({}) returns only
    // once no call into the old observer is left.
    const std::lock_guard lock(observer_lock_);
    // The observer must not change this store or call set_observer: both would lock observer_lock_
    // again on the same thread, and the mutex is not recursive.
    if (observer_) observer_();
}

void ytdl_progress_hook(ProgressStore& record, const ProgressReport& report) { record.apply(report); }

}  // namespace orvane::download

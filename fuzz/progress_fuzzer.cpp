// The downloader's output as run_downloader reads it: lines split as they
// arrive, progress lines parsed into ytdl_progress_hook, the rest tried as
// the item line. After every line the record must still make a valid,
// pure-ASCII progress event.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/progress/progress.h"
#include "download/progress/progress_stream.h"
#include "download/ytdlp/ytdlp_output.h"
#include "platform/line_splitter.h"

namespace {

using namespace orvane::download;

// The record of the one download each input stands for.
ProgressStore record;

void check_event() {
    const std::string event = progress_event(record.snapshot());
    if (!event.starts_with("data: ") || !event.ends_with("\n\n")) std::abort();
    for (const char c : event) {
        if (static_cast<unsigned char>(c) > 0x7E || (c < 0x20 && c != '\n')) std::abort();
    }
    const auto json = nlohmann::json::parse(event.substr(6));  // throws, and so fails, if invalid
    if (!json.is_object() || json.size() != 4 || !json["percent"].is_number()) std::abort();
}

void on_line(std::string_view line) {
    // As printed by yt-dlp, and with our marker in front, so that most
    // inputs reach the report parser.
    for (const std::string& candidate : {std::string(line), std::string(PROGRESS_MARKER) + std::string(line)}) {
        if (const auto report = parse_progress_line(candidate)) {
            ytdl_progress_hook(record, *report);
            check_event();
        } else {
            (void)parse_item_line(candidate);
        }
    }
    (void)parse_error_line(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    record.reset();
    const orvane::platform::LineSink sink = on_line;
    orvane::platform::LineSplitter lines(sink);
    // Pieces of 7 bytes: lines cross the reads of the pipe.
    const char* text = reinterpret_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += 7) lines.feed(text + at, std::min<std::size_t>(7, size - at));
    lines.finish();
    return 0;
}

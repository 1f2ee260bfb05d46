#pragma once
// "Split by chapters": the finished file cut at its chapters into a folder
// named after it, one file per chapter ("01 - Intro.mp3"), each with its
// track number and its chapter's title in the tags. Cut from the file that
// is saved (after the MP4 step, after SponsorBlock's cuts), with the
// streams copied.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::download {

struct Chapter {
    double start = 0;
    double end = 0;
    std::string title;
};

// The chapters in ffprobe's JSON answer (-show_chapters).
std::vector<Chapter> parse_chapters(std::string_view json);

// The FFmpeg arguments that copy chapter `number` (from 1) of `total` out of `file`.
std::vector<std::string> chapter_arguments(const std::filesystem::path& file, const Chapter& chapter,
                                           std::size_t number, std::size_t total,
                                           const std::filesystem::path& output);

struct ChapterSplit {
    std::filesystem::path folder;  // empty when the file has no chapters
    std::string error;             // when a chapter could not be written
};

// Writes the chapters of `file` into a new folder `folder`; the file stays.
ChapterSplit split_chapters(const std::filesystem::path& ffmpeg, const std::filesystem::path& ffprobe,
                            const std::filesystem::path& file, const std::filesystem::path& folder,
                            const std::stop_token& stop);

}  // namespace orvane::download

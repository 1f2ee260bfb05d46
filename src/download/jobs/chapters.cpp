#include "download/jobs/chapters.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>

#include "download/jobs/file_names.h"
#include "download/ytdlp/media_url.h"
#include "platform/paths.h"
#include "text/json_writer.h"
#include "text/unicode.h"
#include "tools/program_run.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

std::optional<double> seconds(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (!it->is_string()) return std::nullopt;
    const std::string text = it->get<std::string>();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string two_digits(std::size_t number, std::size_t total) {
    std::string text = std::to_string(number);
    const std::size_t width = std::max<std::size_t>(2, std::to_string(total).size());
    while (text.size() < width) text.insert(text.begin(), '0');
    return text;
}

}  // namespace

std::vector<Chapter> parse_chapters(std::string_view json) {
    std::vector<Chapter> chapters;
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (!document.is_object()) return chapters;
    const auto list = document.find("chapters");
    if (list == document.end() || !list->is_array()) return chapters;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto start = seconds(entry, "start_time");
        const auto end = seconds(entry, "end_time");
        if (!start || !end || *end <= *start) continue;
        Chapter chapter{*start, *end, {}};
        if (const auto tags = entry.find("tags"); tags != entry.end() && tags->is_object()) {
            if (const auto title = tags->find("title"); title != tags->end() && title->is_string()) {
                chapter.title = title->get<std::string>();
            }
        }
        chapters.push_back(std::move(chapter));
    }
    return chapters;
}

std::vector<std::string> chapter_arguments(const fs::path& file, const Chapter& chapter, std::size_t number,
                                           std::size_t total, const fs::path& output) {
    return {"-y", "-ss", text::json_double(chapter.start), "-to", text::json_double(chapter.end),
            "-i", platform::path_to_utf8(file), "-map", "0", "-c", "copy", "-map_chapters", "-1",
            "-metadata", "track=" + std::to_string(number) + "/" + std::to_string(total),
            "-metadata", "title=" + (chapter.title.empty() ? "Chapter " + std::to_string(number) : chapter.title),
            platform::path_to_utf8(output)};
}

ChapterSplit split_chapters(const fs::path& ffmpeg, const fs::path& ffprobe, const fs::path& file,
                            const fs::path& folder, const std::stop_token& stop) {
    ChapterSplit split;
    std::string json;
    const auto probed = tools::run_tool(
        ffprobe, {"-v", "error", "-show_chapters", "-of", "json", "-i", platform::path_to_utf8(file)}, stop,
        [&](std::string_view line) {
            json.append(line);
            json.push_back('\n');
        },
        nullptr);
    if (!probed.started || probed.exit_code != 0) {
        split.error = "ffprobe could not read the chapters of the file.";
        return split;
    }
    const std::vector<Chapter> chapters = parse_chapters(json);
    if (chapters.empty()) return split;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        split.error = "The folder for the chapters could not be made: " + ec.message();
        return split;
    }
    const std::string ext = platform::path_to_utf8(file.extension());
    const NameLimits limits = name_limits(folder);
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const std::size_t number = i + 1;
        const std::string title = chapters[i].title.empty() ? "Chapter " + std::to_string(number) : chapters[i].title;
        const std::string stem =
            safe_stem(clean_title(two_digits(number, chapters.size()) + " - " + title), platform::path_rules());
        const fs::path output = folder / platform::path_from_utf8(numbered_name(stem, ext, 0, limits));
        std::string last_line;
        const auto cut = tools::run_tool(ffmpeg, chapter_arguments(file, chapters[i], number, chapters.size(), output),
                                         stop, nullptr, [&](std::string_view line) {
                                             const std::string_view trimmed = text::trim(line);
                                             if (!trimmed.empty()) last_line = std::string(trimmed);
                                         });
        if (!cut.started || cut.exit_code != 0 || !platform::is_file(output)) {
            split.error = "Chapter " + std::to_string(number) + " could not be written" +
                          (last_line.empty() ? std::string(".") : ": " + last_line);
            return split;
        }
    }
    split.folder = folder;
    return split;
}

}  // namespace orvane::download

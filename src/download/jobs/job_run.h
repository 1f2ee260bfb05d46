#pragma once
// The body of one download: yt-dlp into the job's work folder, the MP4 step
// where the format needs it, and the file moved into the destination under
// a free name. The queue's scheduler runs it on a thread of its own, one
// call per job.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "download/jobs/download_choices.h"
#include "download/jobs/job.h"

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

// The form fields of a download, as /submit and POST /queue read them: the
// link already cleaned, the folder trimmed.
struct SubmitForm {
    std::string url;
    std::string format;
    std::string embed_art;
    std::string quality;
    std::string save_path;
    DownloadChoices choices{};
    // How many items were queued together with this one (a playlist's), 0
    // when it came alone: a large playlist pauses between items.
    std::size_t playlist_items = 0;
};

// The folder a download with this form goes to: save_path made absolute, or
// the remembered folder when it is empty.
std::filesystem::path destination_folder(const SubmitForm& form);

// Makes the save folder now, so that one that cannot be made is refused in
// words when the download is asked for, not found when it fails. Empty when
// the folder is there.
std::string save_folder_refusal(const std::filesystem::path& folder);

struct DownloadOutcome {
    enum class State { done, failed, cancelled };
    State state = State::failed;
    std::filesystem::path file;  // done: where the file was saved
    std::string message;         // failed or cancelled: the description for the user
    std::string title;           // done: the item's title as yt-dlp gave it
    // failed: the message is a failure description, which the error table
    // may put in plain words (the rest are our own words already).
    bool described = false;
    // done: the subtitles the user asked for did not all come (the video is saved).
    bool subtitles_failed = false;
    std::string subtitles_error = {};
    // done, original audio: what was saved ("M4A · AAC 129 kbit/s").
    std::string audio_detail = {};
    // done: the folder of the chapters, when they were split.
    std::filesystem::path chapters = {};
};

// The outcome of a download that was cancelled.
DownloadOutcome cancelled_outcome();

// Runs `job` into `download_dir`, in a work folder of its own there: a
// cancel of the job ends its children at once and every file it wrote goes.
// `info_json`, when given, is yt-dlp's information about the item, read
// from the site a moment ago: yt-dlp takes it instead of reading the page
// again. Writes the job's progress record as the download goes.
DownloadOutcome download(const tools::ToolManager& tools, const SubmitForm& form,
                         const std::filesystem::path& download_dir,
                         const std::optional<std::filesystem::path>& info_json, DownloadJob& job);

// Fetches the subtitles of a saved download again (after a failure of its
// subtitle step): embedded into `file` or saved beside it, as the form
// chose. The link is read again: the information kept at the time has gone
// with the download's folder. Empty when every language came, else why not.
std::string retry_subtitles(const tools::ToolManager& tools, const SubmitForm& form,
                            const std::filesystem::path& file, const std::stop_token& stop);

// The item's title as text: "Converted_Video" when absent, the first element
// of a list, the generic printed form of any other value.
std::string title_text(const nlohmann::json& item);

}  // namespace orvane::download

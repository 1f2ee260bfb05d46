#pragma once
// POST /submit, and the body of one whole download that a queued job runs.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "download/jobs/job.h"

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::tools {
class ToolManager;
}

namespace orvane::download {

class DownloadQueue;

// The form fields of a download, as /submit and POST /queue read them: the
// link already cleaned, the folder trimmed.
struct SubmitForm {
    std::string url;
    std::string format;
    std::string embed_art;
    std::string quality;
    std::string save_path;
    // How many items were queued together with this one (a playlist's), 0
    // when it came alone: a large playlist pauses between items.
    std::size_t playlist_items = 0;
};

SubmitForm read_submit_form(const httplib::Request& request);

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
};

// Runs `job` into `download_dir`, in a work folder of its own there: a
// cancel of the job ends its children at once and every file it wrote goes.
// `info_json`, when given, is yt-dlp's information about the item, read
// from the site a moment ago: yt-dlp takes it instead of reading the page
// again. Writes the job's progress record as the download goes.
DownloadOutcome download(const tools::ToolManager& tools, const SubmitForm& form,
                         const std::filesystem::path& download_dir,
                         const std::optional<std::filesystem::path>& info_json, DownloadJob& job);

// The HTML answer of /submit for an outcome.
std::string outcome_fragment(const DownloadOutcome& outcome);

// Runs one download through the queue while nothing else is queued or runs,
// and answers when it has ended; refused, as before, while a download runs
// or a tool is being fetched.
void submit(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue);

// The item's title as text: "Converted_Video" when absent, the first element
// of a list, the generic printed form of any other value.
std::string title_text(const nlohmann::json& item);

}  // namespace orvane::download

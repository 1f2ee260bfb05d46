#include "download/jobs/submit.h"

#include <httplib.h>

#include <charconv>
#include <filesystem>
#include <variant>

#include "download/jobs/queue.h"
#include "download/jobs/replies.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/preview.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/unicode.h"

namespace orvane::download {

namespace {

std::string utf8(const std::filesystem::path& p) { return platform::path_to_utf8(p); }

}  // namespace

SubmitForm read_submit_form(const httplib::Request& request, std::string& refusal) {
    const auto form = text::FormFields::from_request(request);
    SubmitForm fields;
    fields.url = clean_media_url(form.get_or("url", ""));
    fields.format = form.get_or("format", "mp4");
    // "mp3" and "audio" exactly; any other value has always meant the MP4.
    fields.choices = read_choices(form, fields.format, refusal);
    fields.embed_art = form.get_or("embed_art", "yes");
    fields.quality = form.get_or("quality", "720");
    fields.save_path = std::string(text::trim(form.get_or("save_path", "")));
    const std::string items = form.get_or("playlist_items", "");
    std::size_t count = 0;
    if (const auto [end, error] = std::from_chars(items.data(), items.data() + items.size(), count);
        error == std::errc() && end == items.data() + items.size()) {
        fields.playlist_items = count;
    }
    return fields;
}

std::string outcome_fragment(const DownloadOutcome& outcome) {
    switch (outcome.state) {
    case DownloadOutcome::State::done: return result_fragment(utf8(outcome.file.filename()), utf8(outcome.file));
    case DownloadOutcome::State::failed:
        return outcome.described ? failure_fragment(outcome.message) : error_fragment(outcome.message);
    case DownloadOutcome::State::cancelled: break;
    }
    return error_fragment(outcome.message);
}

void submit(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue) {
    // Refused before anything is touched: the running download or fetch goes on.
    if (const auto refusal = queue.refusal()) {
        response.set_content(error_fragment(*refusal), "text/html; charset=utf-8");
        return;
    }
    std::string form_refusal;
    const SubmitForm form = read_submit_form(request, form_refusal);
    if (!form_refusal.empty()) {
        response.set_content(error_fragment(form_refusal), "text/html; charset=utf-8");
        return;
    }
    if (form.url.empty()) {
        response.set_content(std::string(INVALID_URL_REPLY), "text/html; charset=utf-8");
        return;
    }
    if (const auto refusal = not_a_link_refusal(form.url); !refusal.empty()) {
        response.status = 400;
        response.set_content(error_fragment(refusal), "text/html; charset=utf-8");
        return;
    }
    SubmitForm job = form;
    job.save_path = utf8(destination_folder(form));
    if (const std::string refusal = save_folder_refusal(destination_folder(form)); !refusal.empty()) {
        response.status = 400;
        response.set_content(error_fragment(refusal), "text/html; charset=utf-8");
        return;
    }
    settings::save_new_default_folder(job.save_path);
    // The job runs on the queue's thread; this request waits for its end.
    const auto ran = queue.run_alone(job);
    if (const auto* refusal = std::get_if<std::string>(&ran)) {
        // Another client queued a download in the meantime.
        response.set_content(error_fragment(*refusal), "text/html; charset=utf-8");
        return;
    }
    remove_preview_file();
    response.set_content(outcome_fragment(std::get<DownloadOutcome>(ran)), "text/html; charset=utf-8");
}

}  // namespace orvane::download

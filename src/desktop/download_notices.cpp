#include "desktop/download_notices.h"

#include <httplib.h>

#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::desktop {

namespace {

std::string count_of(int n, const char* what) { return std::to_string(n) + " " + what; }

}  // namespace

std::optional<platform::DesktopNotice> notice_for(const download::FinishedDownload& ended, EndedTally& tally) {
    using download::ItemState;
    const bool saved = ended.state == ItemState::done;
    const bool failed = ended.state == ItemState::failed;
    if (saved) ++tally.saved;
    if (failed) ++tally.failed;
    const EndedTally so_far = tally;
    if (ended.queue_empty) tally = {};

    const std::string reveal =
        platform::path_to_utf8(saved && !ended.file.empty() ? ended.file : ended.folder);
    // The queue ran empty after several: one notice for all of them.
    if (ended.queue_empty && so_far.saved + so_far.failed >= 2) {
        std::string body;
        if (so_far.saved) body = count_of(so_far.saved, "saved");
        if (so_far.failed) body += (body.empty() ? "" : ", ") + count_of(so_far.failed, "failed");
        body += ". Last: " + ended.title + (saved ? " \u2013 Saved" : failed ? " \u2013 Failed" : " \u2013 Cancelled");
        return platform::DesktopNotice{"Downloads finished", body, reveal};
    }
    if (saved) return platform::DesktopNotice{ended.title, "Saved", reveal};
    if (failed) return platform::DesktopNotice{ended.title, ended.error, reveal};
    return std::nullopt;
}

void PageFocus::report(bool focused) {
    const std::lock_guard hold(lock_);
    focused_ = focused;
    at_ = std::chrono::steady_clock::now();
}

bool PageFocus::focused() const {
    const std::lock_guard hold(lock_);
    return focused_ && std::chrono::steady_clock::now() - at_ < FRESH_FOR;
}

DownloadNotices::DownloadNotices(const PageFocus& focus, std::function<bool()> enabled, Show show,
                                 KeepAwake keep_awake)
    : focus_(focus),
      enabled_(enabled ? std::move(enabled) : std::function<bool()>(settings::get_notify)),
      show_(show ? std::move(show) : Show(platform::show_desktop_notice)),
      keep_awake_(keep_awake ? std::move(keep_awake)
                             : KeepAwake([] { return platform::keep_system_awake("Downloads are running"); })) {}

void DownloadNotices::download_started() {
    const std::lock_guard hold(lock_);
    if (!awake_) awake_ = keep_awake_();
}

void DownloadNotices::download_ended(const download::FinishedDownload& ended) {
    std::optional<platform::DesktopNotice> notice;
    {
        const std::lock_guard hold(lock_);
        notice = notice_for(ended, tally_);
        if (ended.queue_empty) awake_.reset();
    }
    if (notice && enabled_() && !focus_.focused()) show_(*notice);
}

void page_focus(const httplib::Request& request, httplib::Response& response, PageFocus& focus) {
    const std::string value = text::FormFields::from_request(request).get_or("focused", "");
    if (value != "yes" && value != "no") {
        response.status = 400;
        response.set_content(text::JsonObjectWriter().string("error", "focused is yes or no.").str(),
                             "application/json");
        return;
    }
    focus.report(value == "yes");
    response.status = 204;
}

}  // namespace orvane::desktop

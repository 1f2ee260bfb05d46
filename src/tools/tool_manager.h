#pragma once
// Tools management as one object: the status report and its cache, the one
// fetch job (yt-dlp update, FFmpeg or Deno fetch) with what a download is told while
// it runs, and the gate that keeps fetches and downloads apart. The route
// table binds it into the tool routes and hands it to the download
// routes; the tray's update item uses it too.
//
// Its threads (the report's background refresh, a running fetch) are owned
// and joined by its destructor. The program itself never runs that: it ends
// at once (Exit, the tray, a failed server), and those threads end with the
// process. What they leave then is what a killed fetch leaves: a temporary
// file under a "." name in the tools folder, which the next fetch replaces,
// and no child, since every child of theirs ends with us.

#include <optional>
#include <string>

#include "tools/fetch_job.h"
#include "tools/status_cache.h"
#include "tools/tool_lookup.h"
#include "tools/tool_report.h"
#include "tools/work_gate.h"

namespace orvane::tools {

class ToolManager {
public:
    // Fetches go to this process's tools folder from this process's release
    // source, both taken when a fetch starts. `inspect` works the status
    // report out (by default this process's tools, today).
    explicit ToolManager(ToolStatusCache::Inspect inspect = {});
    ToolManager(const ToolManager&) = delete;
    ToolManager& operator=(const ToolManager&) = delete;

    // Shared with the downloads.
    WorkGate& work_gate() { return gate_; }

    // The report, worked out again in the background.
    void refresh_status_in_background() { status_.refresh_in_background(); }
    // The newest report; waits only for the first one.
    ToolReport report() { return status_.current(); }

    FetchStatus fetch_status() const { return fetch_.status(); }
    // What a download is told while a fetch holds the gate.
    std::string download_refusal() const { return fetch_.download_refusal(); }

    FetchStart start_ytdlp_update();
    FetchStart start_ffmpeg_fetch();
    FetchStart start_deno_fetch();
    static bool ffmpeg_fetch_offered();

    // The --js-runtimes value for this yt-dlp with the cached report's
    // runtime; nullopt when the report is about another copy, or none is
    // due. Waits for the first report (the tools check at start, whose
    // version checks have their time limit): a download in the first
    // moment after start would otherwise go without a runtime.
    std::optional<std::string> js_runtimes_for(const Tool& ytdlp) const;

    // A sentence to add to yt-dlp's own error when the yt-dlp in use is old,
    // otherwise empty. Never waits for the report.
    std::string old_ytdlp_hint() const;

private:
    // The fetch job refreshes the cache and releases the gate from its
    // thread: declared last, it is destroyed (and that thread joined) first.
    WorkGate gate_;
    // Mutable: waiting for the first report changes nothing a caller sees.
    mutable ToolStatusCache status_;
    FetchJob fetch_;
};

}  // namespace orvane::tools

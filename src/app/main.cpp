// Orvane: a local web app on 127.0.0.1:5000 that saves videos as MP3 or MP4.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "app/routes.h"
#include "app/server.h"
#include "app/shutdown.h"
#include "app/tray.h"
#include "desktop/download_notices.h"
#include "download/jobs/queue.h"
#include "download/jobs/work_folder.h"
#include "platform/exit_requests.h"
#include "platform/browser.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/startup_report.h"
#include "settings/settings.h"
#include "tools/deno_fetch.h"
#include "tools/release_fetch.h"
#include "tools/tool_manager.h"
#include "tools/ytdlp_update.h"

namespace {

constexpr int PORT = 5000;
constexpr const char* ADDRESS = "http://127.0.0.1:5000";

using FetchTool = orvane::tools::ToolFetchResult (*)(const orvane::tools::ReleaseSource&,
                                                      const orvane::tools::ToolFolder&,
                                                      const std::function<void(double)>&);

// `orvane --update-yt-dlp` and `orvane --get-deno`: fetch the tool into the
// user tools folder and print how far it got; never start the server.
int fetch_from_command_line(const char* tool, FetchTool fetch) {
    using namespace orvane::tools;
    std::cout << "Fetching " << tool << " into " << orvane::platform::path_to_utf8(tool_folder().tools_folder)
              << std::endl;
    int shown = -1;
    const ToolFetchResult result = fetch(process_release_source(), tool_folder(), [&](double percent) {
        const int whole = static_cast<int>(percent);
        if (whole / 10 != shown / 10) {
            shown = whole;
            std::cout << whole << "%" << std::endl;
        }
    });
    (result.ok ? std::cout : std::cerr) << result.message << std::endl;
    return result.ok ? 0 : 1;
}

// The one line a terminal gets: where the page is and how to end the program.
std::string serving_line() {
    std::string line = std::string("Orvane is serving ") + ADDRESS + "; end it with \"Exit App\" on the page";
    const std::string_view key = orvane::platform::terminal_interrupt_key();
    if (!key.empty()) line += std::string(" or ") + std::string(key);
    return line + ".";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane;

    // Before any thread runs: children get copies of the environment read
    // here, and nothing writes the process's own from now on.
    platform::capture_start_environment();
    // Also before any thread: the watchdog is forked, and the exit signals
    // are blocked in every thread and taken by one.
    platform::start_child_watchdog();
    platform::watch_exit_requests([](int signal) { app::end_process_now(signal); });
    // Read once, at start: nothing later can change where releases come from.
    tools::process_release_source();
    if (argc == 2 && std::string_view(argv[1]) == "--update-yt-dlp") {
        return fetch_from_command_line("yt-dlp", tools::update_ytdlp);
    }
    if (argc == 2 && std::string_view(argv[1]) == "--get-deno") {
        return fetch_from_command_line("Deno", tools::fetch_deno);
    }

    // Live until the process ends: the tray thread and the server's request
    // threads use them.
    tools::ToolManager tools;
    // Before the queue: its worker tells them of every download until it ends.
    desktop::PageFocus page_focus;
    desktop::DownloadNotices notices(page_focus);
    download::DownloadQueue queue(tools);
    queue.set_activity(&notices);
    app::end_downloads_on_exit(queue);
    app::OrvaneServer server(app::route_table(tools, queue, page_focus));

    // Neither thread keeps the process alive: the process ends only through
    // the tray menu or POST /shutdown-server, both immediate.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        platform::open_in_browser(ADDRESS);
    }).detach();

    if (!server.bind(PORT)) {
        // Most likely another copy of Orvane already serves the page: show it.
        platform::open_in_browser(ADDRESS);
        // Returns once the user has seen it; that gives the browser its moment.
        platform::report_startup_failure("Orvane cannot start: port " + std::to_string(PORT) +
                                         " on 127.0.0.1 is already in use (is Orvane already running?).");
        // Leave without running the destructors of objects other threads still use.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::_Exit(1);
    }
    platform::report_to_terminal(serving_line());
    // Only once the port is ours: a second copy must not run the first's queue.
    queue.start();
    // Worked out in the background: the first page never waits for it. Only
    // once the port is ours: a copy that leaves at once would otherwise end
    // while it starts the tools to ask their versions, and a child it has
    // created but not yet let run (Windows) would be left behind, holding
    // whatever it inherited.
    tools.refresh_status_in_background();
    // What a killed run left in the remembered destination.
    std::thread([] {
        download::WorkFolder::sweep_stale(platform::path_from_utf8(settings::get_saved_default_folder()));
    }).detach();
    // The tray loads the desktop libraries, which takes longer than all of
    // the rest of start-up and holds the dynamic loader's lock that every
    // new request thread needs: only a moment after the socket listens, so
    // the first requests never wait for it. The browser opens much later.
    std::thread([&tools] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app::start_tray(tools);
    }).detach();
    server.listen();
    // The server stops only when its socket fails. The process then ends as
    // it does on every other way out: at once, with status 0, while other
    // threads may still use what main holds.
    app::end_process_now();
}

// Orvane: a local web app on 127.0.0.1:5000 that saves videos as MP3 or MP4.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command_options.h"
#include "app/earlier_files.h"
#include "app/routes.h"
#include "app/server.h"
#include "app/shutdown.h"
#include "app/tray.h"
#include "desktop/download_notices.h"
#include "download/jobs/queue.h"
#include "download/jobs/work_folder.h"
#include "download/ytdlp/cookies.h"
#include "download/ytdlp/network.h"
#include "download/ytdlp/preview.h"
#include "platform/app_identity.h"
#include "platform/exit_requests.h"
#include "platform/browser.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/startup_report.h"
#include "platform/threads.h"
#include "settings/data_places.h"
#include "settings/settings.h"
#include "tools/deno_fetch.h"
#include "tools/release_fetch.h"
#include "tools/tool_manager.h"
#include "tools/ytdlp_update.h"

namespace {

constexpr int PORT = 5000;
constexpr const char* ADDRESS = orvane::app::PAGE_ADDRESS;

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
    // Answered before anything starts: no watchdog, no server, no browser.
    const app::CommandOptions options = app::parse_command_options(platform::command_line_arguments(argc, argv));
    switch (options.action) {
        case app::CommandOptions::Action::help:
            platform::print_for_command_line(app::usage_text(), false);
            return 0;
        case app::CommandOptions::Action::version:
            platform::print_for_command_line(app::version_text(), false);
            return 0;
        case app::CommandOptions::Action::unknown:
            platform::print_for_command_line(options.problem + "\n" + app::usage_text(), true);
            return 2;
        default: break;
    }
    // Also before any thread: the watchdog is forked, and the exit signals
    // are blocked in every thread and taken by one.
    platform::start_child_watchdog();
    platform::watch_exit_requests([](int signal) { app::end_process_now(signal); });
    platform::adopt_app_identity();
    // Read once, at start: nothing later can change where releases come from.
    tools::process_release_source();
    if (options.action == app::CommandOptions::Action::update_ytdlp) {
        return fetch_from_command_line("yt-dlp", tools::update_ytdlp);
    }
    if (options.action == app::CommandOptions::Action::get_deno) {
        return fetch_from_command_line("Deno", tools::fetch_deno);
    }
    // Where the settings, the queue and the history live, for the whole run.
    settings::use_data_places(
        settings::choose_data_places(platform::path_from_utf8(options.data_dir), platform::executable_folder()));
    const settings::DataPlaces& places = settings::data_places();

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
    platform::start_detached_thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        platform::open_in_browser(ADDRESS);
    });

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
    // Sign-in cookies copied for runs that a kill ended; before the queue
    // starts any run of its own.
    download::sweep_cookie_copies();
    // And those runs' proxy files, which hold the proxy's password.
    download::sweep_proxy_configurations();
    // Only once the port is ours: a second copy must not touch the first's
    // files. What cannot be kept is said on the page and in the terminal.
    std::vector<std::string> start_notices;
    for (const auto& problem : settings::make_folders(places)) {
        start_notices.push_back(problem.message);
        platform::report_to_terminal(problem.message);
    }
    if (places.kind == settings::DataPlaces::Kind::per_user) {
        std::error_code ec;
        if (const auto brought = app::bring_earlier_files(std::filesystem::current_path(ec), places)) {
            start_notices.push_back(*brought);
        }
    }
    // A preview a killed run left behind.
    (void)download::remove_preview_file();
    queue.start(places.state_folder);
    for (const std::string& notice : start_notices) queue.add_notice(notice);
    // Worked out in the background: the first page never waits for it. Only
    // once the port is ours: a copy that leaves at once would otherwise end
    // while it starts the tools to ask their versions, and a child it has
    // created but not yet let run (Windows) would be left behind, holding
    // whatever it inherited.
    tools.refresh_status_in_background();
    // What a killed run left in the remembered destination.
    platform::start_detached_thread([] {
        download::WorkFolder::sweep_stale(platform::path_from_utf8(settings::get_saved_default_folder()));
    });
    // The tray loads the desktop libraries, which takes longer than all of
    // the rest of start-up and holds the dynamic loader's lock that every
    // new request thread needs: only a moment after the socket listens, so
    // the first requests never wait for it. The browser opens much later.
    platform::start_detached_thread([&tools] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app::start_tray(tools);
    });
    server.listen();
    // The server stops only when its socket fails. The process then ends as
    // it does on every other way out: at once, with status 0, while other
    // threads may still use what main holds.
    app::end_process_now();
}

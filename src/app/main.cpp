// Orvane: a local web app on 127.0.0.1:5000 that saves videos as MP3 or MP4.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/server.h"
#include "app/tray.h"
#include "platform/browser.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/startup_report.h"

namespace {

constexpr int PORT = 5000;
constexpr const char* ADDRESS = "http://127.0.0.1:5000";

}  // namespace

int main() {
    using namespace orvane;

    // Before any thread runs: children get copies of the environment read
    // here, and nothing writes the process's own from now on.
    platform::capture_start_environment();
    platform::end_child_processes_on_termination_signals();

    app::OrvaneServer server;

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
    // The tray loads the desktop libraries, which takes longer than all of
    // the rest of start-up and holds the dynamic loader's lock that every
    // new request thread needs: only a moment after the socket listens, so
    // the first requests never wait for it. The browser opens much later.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        app::start_tray();
    }).detach();
    server.listen();
    return 0;
}

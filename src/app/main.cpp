// Orvane: a local web app on 127.0.0.1:5000 that saves videos as MP3 or MP4.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/server.h"
#include "app/tray.h"
#include "platform/browser.h"
#include "platform/startup_report.h"

namespace {

constexpr int PORT = 5000;
constexpr const char* ADDRESS = "http://127.0.0.1:5000";

}  // namespace

int main() {
    using namespace orvane;

    app::OrvaneServer server;

    // Neither thread keeps the process alive: the process ends only through
    // the tray menu or POST /shutdown-server, both immediate.
    std::thread(app::start_tray).detach();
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
    server.listen();
    return 0;
}

#pragma once

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {
class DownloadQueue;
}

namespace orvane::app {

// The queue whose running download every way out ends first; it must live
// until the process ends.
void end_downloads_on_exit(download::DownloadQueue& queue);

// POST /shutdown-server: ends the process as end_process_now does, with
// status 0. Never answers.
[[noreturn]] void shutdown_server(const httplib::Request& request, httplib::Response& response);

// Cancels a running download as POST /cancel does and waits (a few seconds
// at most) until it has cleaned up; takes the tray icon away, ends the child
// processes that end with us, then ends the process: with status 0, or as
// `signal` ends it when it came from one. No other clean-up, no exit
// handlers, no flushing.
[[noreturn]] void end_process_now(int signal = 0);

}  // namespace orvane::app

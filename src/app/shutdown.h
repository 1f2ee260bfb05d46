#pragma once

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::app {

// POST /shutdown-server: stops the tray icon and ends the process at once
// with status 0. Never answers.
[[noreturn]] void shutdown_server(const httplib::Request& request, httplib::Response& response);

// Takes the tray icon away, ends the child processes that end with us, then
// ends the process immediately: no other clean-up, no exit handlers, no
// flushing.
[[noreturn]] void end_process_now();

}  // namespace orvane::app

#pragma once

#include <chrono>
#include <cstddef>

namespace orvane::app {

// What one client may take of the server. None of these cuts a long answer:
// a progress stream, a download or a folder dialog lasts as long as it needs.
struct ConnectionLimits {
    // Far more than the page's forms ever need (a few KiB).
    std::size_t max_body_bytes = 256 * 1024;
    // Request line and headers together; a browser sends one or two KiB,
    // but a bookmarklet's /?url= carries a whole address (up to 72 KiB in
    // the request line), with a browser's headers after it.
    std::size_t max_head_bytes = 96 * 1024;
    // A per-read time-out alone lets a client trickle one byte at a time for
    // ever, so a whole request, from its first byte to the end of its body,
    // must arrive within this time.
    std::chrono::seconds request_arrival{20};
    std::chrono::seconds read_timeout{5};   // silence in the middle of a request
    std::chrono::seconds write_timeout{5};  // a client that stops reading an answer
    std::chrono::seconds keep_alive{5};     // an idle connection between requests
    std::size_t keep_alive_requests = 100;
    // Every open progress stream holds a connection for the whole download,
    // so the bound is generous; it stays well below the usual limit of 1024
    // open files, which the downloads' own pipes and files need room within.
    // Past it, new connections wait in the listen queue.
    std::size_t max_connections = 768;
};

}  // namespace orvane::app

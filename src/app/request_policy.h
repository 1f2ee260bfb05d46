#pragma once
// Who may drive the server: Orvane's own page, or no browser at all. A pure
// decision on a request's header values, so every rule can be tested alone.

#include <cstddef>
#include <string>

namespace orvane::app {

// One request header as the policy sees it: how often it was sent, and its
// first value.
struct HeaderField {
    std::size_t count = 0;
    std::string value;
};

struct RequestOrigin {
    HeaderField host;
    HeaderField origin;
    HeaderField fetch_site;  // Sec-Fetch-Site
    HeaderField fetch_mode;  // Sec-Fetch-Mode
    HeaderField fetch_dest;  // Sec-Fetch-Dest
};

// True for a request addressed to 127.0.0.1:<port> or localhost:<port> that
// comes from the page served there, or from no browser: curl and scripts on
// this machine send neither Origin nor Sec-Fetch-Site, and every browser
// request sends one or both. `page_route` is true for the page itself, which
// any site may open at the top level (not in a frame).
[[nodiscard]] bool from_own_page(const RequestOrigin& request, int port, bool page_route);

}  // namespace orvane::app

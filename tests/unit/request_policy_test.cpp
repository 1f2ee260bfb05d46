#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/request_policy.h"

namespace {

using orvane::app::from_own_page;
using orvane::app::HeaderField;
using orvane::app::RequestOrigin;

HeaderField once(std::string value) { return {1, std::move(value)}; }
HeaderField twice(std::string value) { return {2, std::move(value)}; }
const HeaderField absent{};

constexpr int port = 5000;

struct Case {
    const char* name;
    RequestOrigin request;
    bool page_route;
    bool allowed;
};

RequestOrigin host_only(HeaderField host) { return {std::move(host), absent, absent, absent, absent}; }

RequestOrigin browser(HeaderField origin, HeaderField site, HeaderField mode = absent, HeaderField dest = absent) {
    return {once("127.0.0.1:5000"), std::move(origin), std::move(site), std::move(mode), std::move(dest)};
}

TEST(RequestPolicy, EveryRule) {
    const std::vector<Case> cases = {
        // Host: once, naming this server by address or by name, in any case.
        {"curl by address", host_only(once("127.0.0.1:5000")), false, true},
        {"curl by name", host_only(once("localhost:5000")), false, true},
        {"name in capitals", host_only(once("LocalHost:5000")), false, true},
        {"no host", host_only(absent), false, false},
        {"host twice", host_only(twice("127.0.0.1:5000")), false, false},
        {"another port", host_only(once("127.0.0.1:5001")), false, false},
        {"no port", host_only(once("localhost")), false, false},
        {"rebound foreign name", host_only(once("evil.example:5000")), false, false},
        {"another loopback address", host_only(once("127.0.0.2:5000")), false, false},
        {"empty host", host_only(once("")), false, false},
        // Origin: absent, or once and this server's own.
        {"own origin", browser(once("http://127.0.0.1:5000"), absent), false, true},
        {"own origin by name", browser(once("http://localhost:5000"), absent), false, true},
        {"foreign origin", browser(once("http://evil.example"), absent), false, false},
        {"origin over https", browser(once("https://127.0.0.1:5000"), absent), false, false},
        {"origin of another port", browser(once("http://127.0.0.1:5001"), absent), false, false},
        {"origin twice", browser(twice("http://127.0.0.1:5000"), absent), false, false},
        {"opaque origin", browser(once("null"), absent), false, false},
        // Sec-Fetch-Site: same-origin and none (typed into the address bar).
        {"same origin", browser(absent, once("same-origin")), false, true},
        {"typed address", browser(absent, once("none")), false, true},
        {"same site is not same origin", browser(absent, once("same-site")), false, false},
        {"cross site", browser(absent, once("cross-site")), false, false},
        {"site twice", browser(absent, twice("same-origin")), false, false},
        {"site in capitals", browser(absent, once("Same-Origin")), false, false},
        {"own origin but cross site", browser(once("http://127.0.0.1:5000"), once("cross-site")), false, false},
        {"foreign origin but same origin", browser(once("http://evil.example"), once("same-origin")), false, false},
        // A link from another site may open the page at the top level only.
        {"page opened by a link",
         browser(absent, once("cross-site"), once("navigate"), once("document")), true, true},
        {"page framed", browser(absent, once("cross-site"), once("navigate"), once("iframe")), true, false},
        {"page fetched by script", browser(absent, once("cross-site"), once("cors"), once("empty")), true, false},
        {"page without mode", browser(absent, once("cross-site"), absent, once("document")), true, false},
        {"other route opened by a link",
         browser(absent, once("cross-site"), once("navigate"), once("document")), false, false},
        {"page linked from a foreign origin",
         browser(once("http://evil.example"), once("cross-site"), once("navigate"), once("document")), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_own_page(c.request, port, c.page_route), c.allowed);
    }
}

}  // namespace

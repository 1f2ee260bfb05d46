#include "app/request_policy.h"

#include <string_view>

#include "text/ascii_case.h"

namespace orvane::app {

namespace {

using text::equal_ignoring_case;

bool sent_once_as_one_of(const HeaderField& field, std::string_view a, std::string_view b) {
    return field.count == 1 && (equal_ignoring_case(field.value, a) || equal_ignoring_case(field.value, b));
}

}  // namespace

bool from_own_page(const RequestOrigin& request, int port, bool page_route) {
    const std::string by_address = "127.0.0.1:" + std::to_string(port);
    const std::string by_name = "localhost:" + std::to_string(port);
    // A foreign name that resolves to 127.0.0.1 for a while (DNS rebinding)
    // still arrives under that name.
    if (!sent_once_as_one_of(request.host, by_address, by_name)) return false;
    if (request.origin.count > 0 &&
        !sent_once_as_one_of(request.origin, "http://" + by_address, "http://" + by_name)) {
        return false;
    }
    if (request.fetch_site.count == 0) return true;
    if (request.fetch_site.count == 1 &&
        (request.fetch_site.value == "same-origin" || request.fetch_site.value == "none")) {
        return true;
    }
    // Any site may link to the page: shown at the top level it does nothing
    // by itself. Framed by another site it could be clicked through unseen.
    return page_route && request.fetch_mode.value == "navigate" && request.fetch_dest.value == "document";
}

}  // namespace orvane::app

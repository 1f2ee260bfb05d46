#include "platform/http_get.h"
#include "text/ascii_case.h"

namespace orvane::platform {

bool fetch_address_allowed(std::string_view address, bool loopback_http) {
    if (!loopback_http) {
        constexpr std::string_view https = "https://";
        return address.size() > https.size() && address.substr(0, https.size()) == https;
    }
    constexpr std::string_view local = "http://127.0.0.1";
    if (address.substr(0, local.size()) != local) return false;
    std::string_view rest = address.substr(local.size());
    if (!rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < rest.size() && text::is_ascii_digit(rest[digits])) ++digits;
        if (digits == 0) return false;
        rest.remove_prefix(digits);
    }
    // Nothing may follow the host but the path: no "127.0.0.1.example.com", no "@".
    return rest.empty() || rest.front() == '/';
}

}  // namespace orvane::platform

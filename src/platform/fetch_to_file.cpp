// The strict fetch's redirect rules, written once over each platform's
// fetch_once.
#include "platform/fetch_once.h"
#include "platform/http_get.h"
#include "text/ascii_case.h"

namespace orvane::platform {

namespace {

constexpr int MAX_REDIRECTS = 10;

// The parts of an absolute address, as RFC 3986 splits it.
struct AddressParts {
    std::string_view scheme;     // "https"
    std::string_view authority;  // "github.com:443"; empty when there is none
    std::string_view path;       // "/a/b"
    std::string_view query;      // "?x=1", with its "?"; empty when there is none
};

// scheme ":" followed by letters, digits, "+", "-" or "." from a letter on.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !text::is_ascii_letter(text.front())) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!text::is_ascii_letter(c) && !text::is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return 0;
}

AddressParts split_address(std::string_view address) {
    AddressParts parts;
    address = address.substr(0, address.find('#'));
    const std::size_t scheme = scheme_length(address);
    if (scheme > 0) {
        parts.scheme = address.substr(0, scheme);
        address.remove_prefix(scheme + 1);
    }
    if (address.starts_with("//")) {
        address.remove_prefix(2);
        const std::size_t end = address.find_first_of("/?");
        parts.authority = address.substr(0, end);
        address.remove_prefix(end == std::string_view::npos ? address.size() : end);
    }
    const std::size_t query = address.find('?');
    parts.path = address.substr(0, query);
    if (query != std::string_view::npos) parts.query = address.substr(query);
    return parts;
}

// "." and ".." segments taken out, as RFC 3986 section 5.2.4 does it.
std::string without_dot_segments(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        if (path.starts_with("../")) {
            path.remove_prefix(3);
        } else if (path.starts_with("./")) {
            path.remove_prefix(2);
        } else if (path.starts_with("/./")) {
            path.remove_prefix(2);
        } else if (path == "/.") {
            path = "/";
        } else if (path.starts_with("/../") || path == "/..") {
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            const std::size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            const std::size_t next = path.find('/', path.front() == '/' ? 1 : 0);
            const std::size_t length = next == std::string_view::npos ? path.size() : next;
            out.append(path.substr(0, length));
            path.remove_prefix(length);
        }
    }
    return out;
}

std::string joined(std::string_view scheme, std::string_view authority, std::string_view path,
                   std::string_view query) {
    std::string address(scheme);
    address += "://";
    address += authority;
    address += without_dot_segments(path);
    address += query;
    return address;
}

}  // namespace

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

std::string redirect_target(std::string_view base, std::string_view location) {
    const AddressParts from = split_address(base);
    const AddressParts to = split_address(location);
    if (!to.scheme.empty()) {
        // Another scheme is kept as it is, so that the rules above refuse it.
        return joined(text::ascii_lowered(std::string(to.scheme)), to.authority, to.path, to.query);
    }
    if (location.starts_with("//")) return joined(from.scheme, to.authority, to.path, to.query);
    if (to.path.empty()) {
        return joined(from.scheme, from.authority, from.path, to.query.empty() ? from.query : to.query);
    }
    if (to.path.front() == '/') return joined(from.scheme, from.authority, to.path, to.query);
    // Relative to the folder of the base's path.
    std::string merged;
    if (!from.authority.empty() && from.path.empty()) {
        merged = "/";
    } else {
        merged = from.path.substr(0, from.path.rfind('/') + 1);
    }
    merged += to.path;
    return joined(from.scheme, from.authority, merged, to.query);
}

FetchResult fetch_to_file(const std::string& address, const std::filesystem::path& destination,
                          const FetchOptions& options) {
    FetchResult result;
    std::string current = address;
    for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
        if (!fetch_address_allowed(current, options.loopback_http)) {
            result.error = "the address " + current + " is not allowed (only https is used)";
            return result;
        }
        const FetchStep step = fetch_once(current, destination, options);
        switch (step.outcome) {
            case FetchStep::Outcome::saved:
                result.ok = true;
                return result;
            case FetchStep::Outcome::redirect:
                if (step.location.empty()) {
                    result.error = "the server sent a redirect without a target";
                    return result;
                }
                current = redirect_target(current, step.location);
                continue;
            case FetchStep::Outcome::error_status:
                result.error = "the server answered with status " + std::to_string(step.status);
                return result;
            case FetchStep::Outcome::timed_out:
                result.error = "the server did not answer in time";
                return result;
            case FetchStep::Outcome::cut_off:
                result.error = "the transfer was cut off";
                return result;
            case FetchStep::Outcome::write_failed:
                result.error = "the file could not be written (is the disk full?)";
                return result;
            case FetchStep::Outcome::failed:
                result.error = step.reason;
                return result;
        }
    }
    result.error = "the server sent too many redirects";
    return result;
}

}  // namespace orvane::platform

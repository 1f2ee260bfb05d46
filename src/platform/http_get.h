#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// Plain GET of an http:// or https:// address (redirects followed), the body
// written to `destination`. Any other scheme, a transfer error or an HTTP
// error status gives false. A failure part-way may leave a partial file.
// `proxy` as in FetchOptions below.
[[nodiscard]] bool http_get_to_file(const std::string& address,
                                    const std::filesystem::path& destination,
                                    const std::optional<std::string>& proxy = std::nullopt);

// The strict fetch used for program downloads.
struct FetchOptions {
    // Plain http to 127.0.0.1 instead of https (local test servers only);
    // redirects must then stay on 127.0.0.1.
    bool loopback_http = false;
    std::chrono::seconds connect_timeout{15};
    // Fails when nothing arrives for this long.
    std::chrono::seconds silence_limit{30};
    // Bytes of the body received and its announced size (0 when unknown).
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
    // The proxy: nullopt for the system's (the environment's, as always),
    // "" for none, else an address (http://, https:// or socks5://, with an
    // optional "user:password@"), already checked.
    std::optional<std::string> proxy;
};

struct FetchResult {
    bool ok = false;
    std::string error;  // a sentence for the user when !ok
};

// Whether the fetch may go to `address`, first or after a redirect: https
// with any host, or with loopback_http only http://127.0.0.1 (any port).
bool fetch_address_allowed(std::string_view address, bool loopback_http);

// Where a redirect from `base` leads: `location` (a Location header as
// sent, which may be relative) resolved against `base` by the reference
// rules of RFC 3986, without its fragment.
std::string redirect_target(std::string_view base, std::string_view location);

// GET with certificate checks, redirects followed only to allowed addresses,
// an error status a failure. The body goes to `destination` (created or
// truncated); on failure the file may hold part of it. The same redirect
// rules and messages on every platform.
[[nodiscard]] FetchResult fetch_to_file(const std::string& address,
                                        const std::filesystem::path& destination,
                                        const FetchOptions& options);

}  // namespace orvane::platform

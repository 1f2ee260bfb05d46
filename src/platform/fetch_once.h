#pragma once
// One request of the strict fetch, the part each platform writes with its
// own HTTP client. Redirects are not followed here: fetch_to_file
// (fetch_to_file.cpp) follows them, one request at a time, with the same
// rules everywhere. Internal to the platform layer.

#include <filesystem>
#include <string>

#include "platform/http_get.h"

namespace orvane::platform {

struct FetchStep {
    enum class Outcome {
        saved,         // a 2xx answer; its body is in the destination
        redirect,      // a 3xx answer; `location` as the server sent it
        error_status,  // any other status; nothing kept
        timed_out,     // no connection, or nothing arriving, within the limits
        cut_off,       // the body ended before its announced length
        write_failed,  // the destination could not be written
        failed,        // anything else; `reason` says what, with the system's own words
    };
    Outcome outcome = Outcome::failed;
    long status = 0;
    std::string location;
    std::string reason;  // failed: a phrase for the user, such as "the server could not be reached (...)"
};

// GET `address` (already allowed) with certificate checks and the limits
// and progress of `options`. Only a 2xx body reaches `destination`, which
// is created or truncated with its first byte (or at the end for an empty
// one); a redirect's own body is dropped.
[[nodiscard]] FetchStep fetch_once(const std::string& address, const std::filesystem::path& destination,
                                   const FetchOptions& options);

}  // namespace orvane::platform

#pragma once
#include <filesystem>
#include <string>

namespace orvane::platform {

// Plain GET of an http:// or https:// address (redirects followed), the body
// written to `destination`. Any other scheme, a transfer error or an HTTP
// error status gives false. A failure part-way may leave a partial file.
[[nodiscard]] bool http_get_to_file(const std::string& address,
                                    const std::filesystem::path& destination);

}  // namespace orvane::platform

#include "text/path_normalise.h"

namespace orvane::text {

std::filesystem::path normalise_lexically(const std::filesystem::path& p) {
    std::filesystem::path normal = p.lexically_normal();
    // lexically_normal keeps "a/b/" as "a/b/"; the empty last element marks it.
    if (!normal.empty() && normal.filename().empty() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    if (normal.empty() && !p.empty()) normal = ".";
    return normal;
}

std::filesystem::path absolute_normalised(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    if (ec) absolute = std::filesystem::current_path() / p;
    return normalise_lexically(absolute);
}

}  // namespace orvane::text

#include "platform/linux/file_uri.h"

namespace orvane::platform::linux_desktop {

std::filesystem::path absolute_item(const std::filesystem::path& item,
                                    const std::filesystem::path& working_folder) {
    std::filesystem::path normal = (working_folder / item).lexically_normal();
    // lexically_normal keeps "a/b/" as "a/b/": drop the empty last element.
    if (normal.filename().empty() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

std::string file_uri(const std::filesystem::path& absolute) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : absolute.native()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~' || byte == '/';
        if (unreserved) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(HEX[byte >> 4]);
            uri.push_back(HEX[byte & 0x0F]);
        }
    }
    return uri;
}

}  // namespace orvane::platform::linux_desktop

#pragma once
// The thumbnails of queued items, served by Orvane itself so that the page
// never loads anything from another host. Each is fetched from the site
// once, when the page first asks for it, and kept in memory.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

class DownloadQueue;

// The image type of `bytes` by its first bytes (JPEG, PNG, WebP), or
// nullopt for anything else, which is never served.
std::optional<std::string> image_content_type(const std::string& bytes);

// The image at `address`, a site's address for a picture: fetched within
// platform::GetLimits (10 MB, 15 s, 5 redirects) and kept only when its
// bytes are an image of the types above; nullopt otherwise.
std::optional<std::string> fetch_image(const std::string& address);

class ThumbnailCache {
public:
    // A thumbnail is about 50 KB, but one may be as large as a fetch
    // allows: the newest stay, as many as fit in this many bytes.
    static constexpr std::size_t KEPT_BYTES = 16 * 1024 * 1024;

    // The image for `address`, fetched when not kept yet; nullopt when it
    // cannot be had.
    std::optional<std::string> image(const std::string& address);

    // The bytes of the images kept now.
    [[nodiscard]] std::size_t kept_bytes();

private:
    std::mutex lock_;
    std::deque<std::pair<std::string, std::string>> kept_;  // address, bytes; oldest first
    std::size_t kept_bytes_ = 0;
};

// GET /queue/thumbnail?id=...: the thumbnail of the queue item `id`, or 404.
void queue_thumbnail(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue,
                     ThumbnailCache& cache);

}  // namespace orvane::download

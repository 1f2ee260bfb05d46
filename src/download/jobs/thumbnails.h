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

class ThumbnailCache {
public:
    // About 50 KB each: the newest this many stay.
    static constexpr std::size_t KEPT = 64;

    // The image for `address`, fetched when not kept yet; nullopt when it
    // cannot be had.
    std::optional<std::string> image(const std::string& address);

private:
    std::mutex lock_;
    std::deque<std::pair<std::string, std::string>> kept_;  // address, bytes; oldest first
};

// GET /queue/thumbnail?id=...: the thumbnail of the queue item `id`, or 404.
void queue_thumbnail(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue,
                     ThumbnailCache& cache);

}  // namespace orvane::download

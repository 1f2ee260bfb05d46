/*
 * Answers the page's thumbnail requests from memory, fetching a picture from its site when it is
 * not kept yet. queue_thumbnail() turns an item id into an address through the queue, and
 * ThumbnailCache::image() looks that address up or downloads it by way of a temporary file. Bytes
 * are kept and served only if image_content_type() knows their signature. The cache's lock guards
 * the list of kept images but is not held during a download.
 */
#include "download/jobs/thumbnails.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "download/jobs/queue.h"
#include "platform/http_get.h"
#include "settings/settings.h"

namespace orvane::download {

namespace fs = std::filesystem;

namespace {

// A file of its own for each fetch, so two at once never share one.
fs::path fetch_file() {
    // Atomic because requests on several threads may fetch at once; each gets a different number.
    static std::atomic<unsigned> count{0};
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = ".";
    return folder / ("orvane-thumbnail-" + std::to_string(count++) + "-" +
                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".part");
}

std::optional<std::string> fetch_image(const std::string& address) {
    const fs::path file = fetch_file();
    std::optional<std::string> bytes;
    if (platform::http_get_to_file(address, file, settings::fetch_proxy())) {
        std::ifstream in(file, std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(in), {}};
        // Reading through the buffer iterators leaves the stream's state alone, so this mainly
        // catches a file that could not be opened.
        if (in && !in.bad()) bytes = std::move(content);
    }
    std::error_code ec;
    // Runs after a failed download too, so no partial file stays behind. The stream is already
    // closed here, which Windows needs for the removal.
    fs::remove(file, ec);
    return bytes;
}

}  // namespace

std::optional<std::string> image_content_type(const std::string& bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    // "WEBP" stands at offset 8, after "RIFF" and a four-byte size, hence at least 12 bytes. The
    // size check comes first because compare() throws when the offset lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    return std::nullopt;
}

std::optional<std::string> ThumbnailCache::image(const std::string& address) {
    {
        const std::lock_guard hold(lock_);
        const auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& kept) { return kept.first == address; });
        if (it != kept_.end()) return it->second;
    }
    // Fetched outside the lock: a slow site holds up no other thumbnail.
    auto bytes = fetch_image(address);
    // A failure is not remembered: the next request for this address tries the site again.
    if (!bytes || !image_content_type(*bytes)) return std::nullopt;
    const std::lock_guard hold(lock_);
    kept_.emplace_back(address, *bytes);
    if (kept_.size() > KEPT) kept_.pop_front();
    return bytes;
}

void queue_thumbnail(const httplib::Request& request, httplib::Response& response, DownloadQueue& queue,
                     ThumbnailCache& cache) {
    // Only the address the queue's own lookup found for one of its items:
    // the request names the item, never an address.
    const auto address = queue.thumbnail_address(request.get_param_value("id"));
    const auto bytes = address ? cache.image(*address) : std::nullopt;
    // An unknown id and a picture that could not be had look the same to the page.
    if (!bytes) {
        response.status = 404;
        return;
    }
    response.set_header("Cache-Control", "private, max-age=3600");
    // The type can be dereferenced unchecked, since image() returns only bytes that passed the
    // same test.
    response.set_content(*bytes, *image_content_type(*bytes));
}

}  // namespace orvane::download

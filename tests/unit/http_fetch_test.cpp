// The strict fetch: which addresses it may go to, how a redirect's target is
// worked out, and one table of redirects followed against a server on
// 127.0.0.1, the same on Linux (libcurl) and under Wine (WinHTTP).
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/jobs/thumbnails.h"
#include "platform/http_get.h"
#include "support/local_http_server.h"

namespace {

using orvane::platform::fetch_address_allowed;
using orvane::platform::redirect_target;
namespace fs = std::filesystem;

TEST(FetchAddress, HttpsAlwaysLoopbackHttpOnlyWhenAllowed) {
    const struct {
        const char* address;
        bool normal;
        bool loopback;
    } cases[] = {
        {"https://github.com/yt-dlp/x", true, false},
        {"https://objects.githubusercontent.com/a?b", true, false},
        {"http://github.com/x", false, false},
        {"http://127.0.0.1:8123/x", false, true},
        {"http://127.0.0.1/x", false, true},
        {"http://127.0.0.1.evil.test/x", false, false},
        {"http://127.0.0.1:8123@evil.test/x", false, false},
        {"http://localhost:8123/x", false, false},
        {"file:///etc/passwd", false, false},
        {"https://", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(fetch_address_allowed(c.address, false), c.normal);
        EXPECT_EQ(fetch_address_allowed(c.address, true), c.loopback);
    }
}

TEST(FetchAddress, RedirectTargetsResolveAgainstTheAddressAsked) {
    const std::string base = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/SUMS?x=1";
    const struct {
        const char* location;
        const char* expected;
    } cases[] = {
        {"https://objects.example/a/b?c", "https://objects.example/a/b?c"},
        {"HTTPS://objects.example/a", "https://objects.example/a"},
        {"/yt-dlp/yt-dlp/releases/download/2026.01.01/SUMS", "https://github.com/yt-dlp/yt-dlp/releases/download/2026.01.01/SUMS"},
        {"other", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/other"},
        {"../../download/2026.01.01/SUMS", "https://github.com/yt-dlp/yt-dlp/releases/download/2026.01.01/SUMS"},
        {"./x/../y", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/y"},
        {"//cdn.example/file", "https://cdn.example/file"},
        {"?y=2", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/SUMS?y=2"},
        {"#part", "https://github.com/yt-dlp/yt-dlp/releases/latest/download/SUMS?x=1"},
        {"/../../../etc", "https://github.com/etc"},  // never above the root
        // Other schemes stay what they are, for the address rules to refuse.
        {"http://github.com/x", "http://github.com/x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(redirect_target(base, c.location), c.expected);
    }
    EXPECT_EQ(redirect_target("http://127.0.0.1:8123", "x"), "http://127.0.0.1:8123/x");
}

// The redirects of the table below.
void redirect_routes(httplib::Server& server) {
    server.Get("/file", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("payload", "application/octet-stream");
    });
    server.Get("/dir/file", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("in dir", "application/octet-stream");
    });
    server.Get(R"(/redirect/(\d+)/(.*))", [](const httplib::Request& request, httplib::Response& r) {
        r.status = std::stoi(request.matches[1]);
        r.set_header("Location", std::string(request.matches[2]));
        // A redirect's own body is never part of the file.
        r.set_content("moved", "text/plain");
    });
    server.Get("/dir/sub/hop", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "../file");
    });
    server.Get("/dir/hop", [](const httplib::Request&, httplib::Response& r) {
        r.status = 307;
        r.set_header("Location", "file");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "/loop");
    });
    server.Get("/chain/(\\d+)", [](const httplib::Request& request, httplib::Response& r) {
        const int left = std::stoi(request.matches[1]);
        r.status = 301;
        r.set_header("Location", left == 0 ? "/file" : "/chain/" + std::to_string(left - 1));
    });
    server.Get("/no-target", [](const httplib::Request&, httplib::Response& r) { r.status = 302; });
    server.Get("/gone", [](const httplib::Request&, httplib::Response& r) {
        r.status = 410;
        r.set_content("an error page", "text/html");
    });
}

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(HttpFetch, RedirectsAreFollowedByTheSameRulesEverywhere) {
    const LocalHttpServer server(redirect_routes);
    const std::string self = server.address("");
    std::random_device random;
    const fs::path file = fs::temp_directory_path() / ("orvane-fetch-" + std::to_string(random()) + ".part");
    const struct {
        std::string first;
        const char* error;  // nullptr: fetched
        const char* content;
    } cases[] = {
        {"/file", nullptr, "payload"},
        {"/redirect/302/" + self + "/file", nullptr, "payload"},
        {"/redirect/301//file", nullptr, "payload"},
        {"/redirect/303///127.0.0.1:" + self.substr(self.rfind(':') + 1) + "/file", nullptr, "payload"},
        {"/redirect/308/" + self + "/redirect/307/" + self + "/dir/file", nullptr, "in dir"},
        {"/dir/hop", nullptr, "in dir"},
        {"/dir/sub/hop", nullptr, "in dir"},
        {"/chain/9", nullptr, "payload"},  // ten redirects: the most that is followed
        {"/chain/10", "the server sent too many redirects", nullptr},
        {"/loop", "the server sent too many redirects", nullptr},
        {"/no-target", "the server sent a redirect without a target", nullptr},
        {"/gone", "the server answered with status 410", nullptr},
        {"/redirect/302//gone", "the server answered with status 410", nullptr},
        {"/missing", "the server answered with status 404", nullptr},
        {"/redirect/302/http://localhost:1/file", "the address http://localhost:1/file is not allowed", nullptr},
        {"/redirect/302/https://127.0.0.1:1/file", "the address https://127.0.0.1:1/file is not allowed", nullptr},
        {"/redirect/302/file:///etc/passwd", "the address file:///etc/passwd is not allowed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::error_code ec;
        fs::remove(file, ec);
        orvane::platform::FetchOptions options;
        options.loopback_http = true;
        const auto result = orvane::platform::fetch_to_file(server.address(c.first), file, options);
        if (c.error == nullptr) {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(content_of(file), c.content);
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error.substr(0, std::string_view(c.error).size()), c.error) << result.error;
            // Neither a redirect's nor an error page's body is kept.
            EXPECT_EQ(content_of(file), "");
        }
    }
    std::error_code ec;
    fs::remove(file, ec);
}

// Hosts a site's page may name for its thumbnail that would fill the
// memory or the disk, or hold a request for ever.
void hostile_routes(httplib::Server& server) {
    const std::string png_head = "\x89PNG\r\n\x1A\n";
    server.Get("/huge", [png_head](const httplib::Request&, httplib::Response& r) {
        // No length announced: 1.5 GB arrives for as long as it is read.
        r.set_chunked_content_provider("image/png", [png_head, sent = std::uint64_t{0}](
                                                        std::size_t, httplib::DataSink& sink) mutable {
            std::string chunk(64 * 1024, '\0');
            if (sent == 0) chunk.replace(0, png_head.size(), png_head);
            sent += chunk.size();
            if (sent > (std::uint64_t{3} << 29) || !sink.write(chunk.data(), chunk.size())) {
                sink.done();
                return false;
            }
            return true;
        });
    });
    server.Get("/announced", [](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(std::size_t{1} << 30, "image/png",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                   const std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'x');
                                   return sink.write(chunk.data(), chunk.size());
                               });
    });
    server.Get("/trickle", [png_head](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("image/png", [png_head, at = std::size_t{0}](
                                                        std::size_t, httplib::DataSink& sink) mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            const char byte = at < png_head.size() ? png_head[at] : 'x';
            ++at;
            return sink.write(&byte, 1);
        });
    });
    server.Get("/small", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(std::string(1000, 'p'), "image/png");
    });
    server.Get("/loop", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "/loop");
    });
    server.Get("/chain/(\\d+)", [](const httplib::Request& request, httplib::Response& r) {
        const int left = std::stoi(request.matches[1]);
        r.status = 302;
        r.set_header("Location", left == 0 ? "/small" : "/chain/" + std::to_string(left - 1));
    });
}

TEST(HttpGet, APlainGetStopsAtItsLimitsOfSizeTimeAndRedirects) {
    const LocalHttpServer server(hostile_routes);
    std::random_device random;
    const fs::path file = fs::temp_directory_path() / ("orvane-get-" + std::to_string(random()) + ".part");
    orvane::platform::GetLimits limits;
    limits.max_bytes = 1024 * 1024;
    limits.time_limit = std::chrono::milliseconds(1500);
    limits.max_redirects = 3;
    const struct {
        const char* path;
        bool fetched;
    } cases[] = {
        {"/small", true},
        {"/chain/2", true},    // three redirects: as many as allowed
        {"/chain/3", false},
        {"/loop", false},
        {"/huge", false},       // past the size without a length
        {"/announced", false},  // a length past the size
        {"/trickle", false},    // a byte now and then, never done
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(orvane::platform::http_get_to_file(server.address(c.path), file, limits), c.fetched);
        // Well inside the time a test may take, however slow the machine:
        // without the limits these never end or take minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        std::error_code ec;
        EXPECT_LE(fs::exists(file, ec) ? fs::file_size(file, ec) : 0, limits.max_bytes);
        if (c.fetched) {
            EXPECT_EQ(content_of(file), std::string(1000, 'p'));
        }
        fs::remove(file, ec);
    }
}

TEST(ThumbnailCache, KeepsTheNewestImagesThatFitItsBytes) {
    std::atomic<int> asked{0};
    const LocalHttpServer server([&asked](httplib::Server& routes) {
        routes.Get(R"(/big/(\d+)\.png)", [&asked](const httplib::Request&, httplib::Response& r) {
            ++asked;
            std::string image(7 * 1024 * 1024, 'p');  // as large as a fetch takes, nearly
            image.replace(0, 8, "\x89PNG\r\n\x1A\n");
            r.set_content(image, "image/png");
        });
    });
    orvane::download::ThumbnailCache cache;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cache.image(server.address("/big/" + std::to_string(i) + ".png")));
    EXPECT_LE(cache.kept_bytes(), orvane::download::ThumbnailCache::KEPT_BYTES);
    EXPECT_GT(cache.kept_bytes(), 0u);
    // The newest is kept, the oldest went and is fetched again.
    ASSERT_TRUE(cache.image(server.address("/big/3.png")));
    EXPECT_EQ(asked, 4);
    ASSERT_TRUE(cache.image(server.address("/big/0.png")));
    EXPECT_EQ(asked, 5);
}

}  // namespace

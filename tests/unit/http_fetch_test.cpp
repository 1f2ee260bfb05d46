// The strict fetch: which addresses it may go to, how a redirect's target is
// worked out, and one table of redirects followed against a server on
// 127.0.0.1, the same on Linux (libcurl) and under Wine (WinHTTP).
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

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

}  // namespace

// Who may drive the server, and what one client may take of it: requests on
// raw sockets, as a browser, a hostile page or a stuck client would send
// them, against the real routes and the stand-in downloader.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/server.h"
#include "download/jobs/replies.h"
#include "download/progress/progress.h"
#include "in_process_server.h"
#include "support/loopback_socket.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// One TCP connection to the server, read and written by hand.
class RawConnection {
public:
    explicit RawConnection(int port) : connection_(port) {}

    bool send(const std::string& text) { return connection_.send(text); }
    // Everything the server sends until it closes the connection; false in
    // `closed` when it was still open after `patience`.
    std::string read_until_closed(bool& closed, std::chrono::seconds patience = 10s) {
        std::string reply;
        const auto give_up = std::chrono::steady_clock::now() + patience;
        closed = false;
        while (std::chrono::steady_clock::now() < give_up) {
            if (connection_.receive(reply, 100ms) == portable::LoopbackConnection::Received::closed) {
                closed = true;
                break;
            }
        }
        return reply;
    }
    std::string read_until_closed() {
        bool closed = false;
        std::string reply = read_until_closed(closed);
        EXPECT_TRUE(closed) << "the server kept the connection open";
        return reply;
    }

private:
    portable::LoopbackConnection connection_;
};

// The status of every response in `bytes`, in order.
std::vector<int> statuses(const std::string& bytes) {
    std::vector<int> found;
    for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
         at = bytes.find("HTTP/1.1 ", at + 1)) {
        found.push_back(std::atoi(bytes.c_str() + at + 9));
    }
    return found;
}

// A POST head and body as a browser frames them.
std::string post(const std::string& path, const std::string& headers, const std::string& type,
                 const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\n" + headers + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ServerTest : public InProcessServerTest {
protected:
    // Short time limits, so that a stuck client is seen to be dropped quickly.
    static orvane::app::ConnectionLimits test_limits() {
        orvane::app::ConnectionLimits limits;
        limits.request_arrival = 1s;
        limits.read_timeout = 1s;
        limits.write_timeout = 1s;
        limits.keep_alive = 1s;
        return limits;
    }

    ServerTest() : InProcessServerTest("orvane-server-", test_limits()) {}

    std::string own_origin() const { return "http://" + host(); }
    // A form body that would start a real (stand-in) download.
    std::string download_form() const {
        return "url=http%3A%2F%2Fstandin.test%2Faudio&format=mp3&save_path=" + portable::utf8(root_ / "out");
    }
    bool downloader_ran() const { return fs::exists(root_ / "standin.log"); }
};

}  // namespace

TEST_F(ServerTest, OnlyTheOwnPageOrNoBrowserMayDrive) {
    const std::string p = std::to_string(server_.port());
    const std::string form = "application/x-www-form-urlencoded";
    const std::string h = "Host: " + host() + "\r\n";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"curl: no browser headers", "GET / HTTP/1.1\r\n" + h + "\r\n", 200},
        {"by name", "GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n", 200},
        {"rebound name", "GET / HTTP/1.1\r\nHost: rebound.example:" + p + "\r\n\r\n", 403},
        {"no port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
        {"another port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port() + 1) + "\r\n\r\n", 403},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
        {"two hosts", "GET / HTTP/1.1\r\n" + h + "Host: rebound.example\r\n\r\n", 403},
        {"page typed in", "GET / HTTP/1.1\r\n" + h + "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n\r\n", 200},
        {"page linked from a site", "GET / HTTP/1.1\r\n" + h +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n\r\n", 200},
        {"page framed by a site", "GET / HTTP/1.1\r\n" + h +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n\r\n", 403},
        {"page fetched by another port", "GET / HTTP/1.1\r\n" + h +
             "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\nOrigin: http://localhost:8080\r\n\r\n", 403},
        // Without a display the dialog fails: 500 shows it was tried.
        {"dialog from the page", "GET /select-folder HTTP/1.1\r\n" + h + "Sec-Fetch-Site: same-origin\r\n\r\n", 500},
        {"dialog from an image tag", "GET /select-folder HTTP/1.1\r\n" + h +
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: image\r\n\r\n", 403},
        {"stream from another port", "GET /progress-stream HTTP/1.1\r\n" + h + "Sec-Fetch-Site: same-site\r\n\r\n", 403},
        {"stream from the page", "GET /progress-stream HTTP/1.1\r\n" + h + "Sec-Fetch-Site: same-origin\r\n\r\n", 200},
        {"preview image elsewhere", "GET /get-preview-image HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\n\r\n", 403},
        {"download from a site", post("/submit", h + "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n",
                                      form, download_form()), 403},
        {"download from a sandbox", post("/submit", h + "Origin: null\r\n", form, download_form()), 403},
        {"download over https", post("/submit", h + "Origin: https://" + host() + "\r\n", form, download_form()), 403},
        {"download, site header only", post("/submit", h + "Sec-Fetch-Site: same-site\r\n", form, download_form()), 403},
        {"preview from a site", post("/fetch-preview", h + "Sec-Fetch-Site: cross-site\r\n", form, "url=x"), 403},
        {"reveal from a site", post("/open-folder", h + "Origin: http://evil.example\r\n", form, "file_path=/"), 403},
        {"preflight", "OPTIONS /submit HTTP/1.1\r\n" + h +
             "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n\r\n", 403},
        {"unknown path from a site", "GET /nowhere HTTP/1.1\r\n" + h + "Sec-Fetch-Site: cross-site\r\n\r\n", 403},
        {"blank download from the page by name",
         post("/submit", h + "Origin: http://localhost:" + p + "\r\nSec-Fetch-Site: same-origin\r\n", form, "url=+"), 200},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        RawConnection connection(server_.port());
        std::string request = t.request;
        request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
        ASSERT_TRUE(connection.send(request));
        const std::string reply = connection.read_until_closed();
        EXPECT_EQ(statuses(reply), std::vector<int>{t.status}) << reply;
        EXPECT_EQ(reply.find("Access-Control-"), std::string::npos) << reply;
        if (t.status == 403) {
            EXPECT_TRUE(reply.ends_with("\r\n\r\nForbidden")) << reply;
            EXPECT_NE(reply.find("Content-Type: text/plain"), std::string::npos) << reply;
        }
        if (std::string_view(t.what).starts_with("page linked")) {
            EXPECT_NE(reply.find("X-Frame-Options: DENY"), std::string::npos) << reply;
        }
    }
    // No refused request had any effect.
    EXPECT_FALSE(downloader_ran());
    EXPECT_FALSE(fs::exists(root_ / "config.json"));
    EXPECT_FALSE(fs::exists(root_ / "out"));
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(ServerTest, ARefusedDownloadIsNeverQueued) {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(post("/submit", "Host: " + host() + "\r\nOrigin: http://evil.example\r\nConnection: close\r\n",
                                     "application/x-www-form-urlencoded", download_form())));
    EXPECT_EQ(statuses(connection.read_until_closed()), std::vector<int>{403});
    EXPECT_EQ(queue_.progress().status, "idle");
    EXPECT_EQ(queue_.list_json(), R"({"items": [], "notice": null})");
    EXPECT_FALSE(downloader_ran());
}

TEST_F(ServerTest, ARefusedBodyIsNeverReadAsARequest) {
    // A hostile page's text/plain form: its body is a whole request without
    // any browser headers. The body is read and dropped with the refused
    // request, so the next request on the connection is the real next one.
    const std::string smuggled = post("/submit", "Host: " + host() + "\r\n",
                                      "application/x-www-form-urlencoded", download_form());
    const std::string head = "POST /submit HTTP/1.1\r\nHost: " + host() +
                             "\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n"
                             "Content-Type: text/plain\r\nContent-Length: " +
                             std::to_string(smuggled.size()) + "\r\n\r\n";
    RawConnection connection(server_.port());
    // Apart, so that the body is still unread on the socket after the head.
    ASSERT_TRUE(connection.send(head));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(connection.send(smuggled));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(connection.send("GET /nowhere HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(statuses(connection.read_until_closed()), (std::vector<int>{403, 404}));
    EXPECT_FALSE(downloader_ran());
}

TEST_F(ServerTest, RequestsSentTogetherAreServedEachInTurn) {
    // Several requests in one segment: the bytes read past one request's
    // end are the start of the next, never part of the one before.
    const std::string smuggled = post("/submit", "Host: " + host() + "\r\n",
                                      "application/x-www-form-urlencoded", download_form());
    const std::string refused = "POST /submit HTTP/1.1\r\nHost: " + host() +
                                "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n"
                                "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
    const std::string get = "GET /nowhere HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(get + refused + get + "GET / HTTP/1.1\r\nHost: " + host() +
                                "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(statuses(connection.read_until_closed()), (std::vector<int>{404, 403, 404, 200}));
    EXPECT_FALSE(downloader_ran());
}

TEST_F(ServerTest, UnframedOrOversizedBodiesEndTheConnection) {
    // Refused before the body is read: the connection ends with the answer,
    // so the unread bytes (a whole request each time) are never served.
    const std::string h = "Host: " + host() + "\r\n";
    const std::string smuggled = post("/submit", h, "application/x-www-form-urlencoded", download_form());
    const std::string hex_length = [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", smuggled.size());
        return std::string(text);
    }();
    const struct {
        const char* what;
        std::string head;
        std::string body;
        int status;
    } cases[] = {
        {"chunked", "POST /submit HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n",
         hex_length + "\r\n" + smuggled + "\r\n0\r\n\r\n", 411},
        {"no length", "POST /submit HTTP/1.1\r\n" + h + "\r\n", smuggled, 411},
        {"too long", "POST /submit HTTP/1.1\r\n" + h + "Content-Length: 262145\r\n\r\n", smuggled, 413},
        {"too long, asking first", "POST /submit HTTP/1.1\r\n" + h +
             "Expect: 100-continue\r\nContent-Length: 1000000000\r\n\r\n", smuggled, 413},
        {"length not a number", "POST /submit HTTP/1.1\r\n" + h + "Content-Length: 0x10\r\n\r\n", smuggled, 400},
        {"two lengths", "POST /submit HTTP/1.1\r\n" + h + "Content-Length: 0\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n", smuggled, 400},
        {"a body on a GET", "GET / HTTP/1.1\r\n" + h + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n",
         smuggled, 400},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        RawConnection connection(server_.port());
        ASSERT_TRUE(connection.send(t.head));
        std::this_thread::sleep_for(50ms);
        connection.send(t.body);  // may fail once the server has closed
        const std::string reply = connection.read_until_closed();
        EXPECT_EQ(statuses(reply), std::vector<int>{t.status}) << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    }
    EXPECT_FALSE(downloader_ran());
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(ServerTest, ABodyReadOnlyHalfWayEndsTheConnection) {
    // A hostile page's multipart form whose first field name is longer than
    // a part header may be: the reader gives up after the first pieces, and
    // the rest of the body, a whole request, must not be served.
    const std::string boundary = "----HostileBoundary";
    const std::string smuggled = post("/submit", "Host: " + host() + "\r\n",
                                      "application/x-www-form-urlencoded", download_form());
    const std::string junk = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                             std::string(20000, 'n') + "\"\r\n";
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send("POST /submit HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://evil.example\r\n"
                                "Content-Type: multipart/form-data; boundary=" + boundary +
                                "\r\nContent-Length: " + std::to_string(junk.size() + smuggled.size()) + "\r\n\r\n"));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(connection.send(junk));
    std::this_thread::sleep_for(100ms);
    connection.send(smuggled);  // may fail once the server has closed
    std::this_thread::sleep_for(100ms);
    connection.send("GET /nowhere HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    const std::string reply = connection.read_until_closed();
    EXPECT_EQ(statuses(reply), std::vector<int>{400}) << reply;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Keep-Alive"), std::string::npos) << reply;
    EXPECT_FALSE(downloader_ran());
}

TEST_F(ServerTest, BodiesUpToTheCapAreServed) {
    // The page's own multipart form, padded far beyond anything it sends.
    const std::string boundary = "----OrvaneBoundary";
    const auto field = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    std::string body = field("url", "  ") + field("pad", "");
    body += field("pad", std::string(250 * 1024 - body.size(), 'x')) + "--" + boundary + "--\r\n";
    ASSERT_LE(body.size(), 256u * 1024);
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send(post("/submit", "Host: " + host() + "\r\nConnection: close\r\n",
                                     "multipart/form-data; boundary=" + boundary, body)));
    const std::string reply = connection.read_until_closed();
    EXPECT_EQ(statuses(reply), std::vector<int>{200});
    EXPECT_TRUE(reply.ends_with(orvane::download::INVALID_URL_REPLY)) << reply.substr(0, 300);
}

TEST_F(ServerTest, StuckClientsAreDropped) {
    // Each in a thread of its own: they wait for the server side by side.
    const std::string h = "Host: " + host() + "\r\n";
    bool silent_closed = false, idle_closed = false, trickle_closed = false, head_closed = false;
    int trickled = 0;
    std::string idle_reply, head_reply;
    std::vector<std::thread> clients;
    clients.emplace_back([&] {  // connects and never says a word
        RawConnection connection(server_.port());
        connection.read_until_closed(silent_closed);
    });
    clients.emplace_back([&] {  // one request, then silence on a kept-alive connection
        RawConnection connection(server_.port());
        connection.send("GET / HTTP/1.1\r\n" + h + "\r\n");
        idle_reply = connection.read_until_closed(idle_closed);
    });
    clients.emplace_back([&] {  // a header that never ends, a byte at a time
        RawConnection connection(server_.port());
        connection.send("GET / HTTP/1.1\r\n" + h + "X-Slow: ");
        // Each byte keeps the per-read time-out from firing; the server ends
        // the request all the same, and the sends start failing.
        while (trickled < 100 && connection.send("a")) {
            ++trickled;
            std::this_thread::sleep_for(100ms);
        }
        connection.read_until_closed(trickle_closed);
    });
    clients.emplace_back([&] {  // a head far beyond any browser's
        RawConnection connection(server_.port());
        connection.send("GET / HTTP/1.1\r\n" + h + "X-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n");
        head_reply = connection.read_until_closed(head_closed);
    });
    for (auto& client : clients) client.join();
    EXPECT_TRUE(silent_closed);
    EXPECT_TRUE(idle_closed);
    EXPECT_EQ(statuses(idle_reply), std::vector<int>{200});
    EXPECT_TRUE(trickle_closed);
    EXPECT_LT(trickled, 100);
    EXPECT_TRUE(head_closed);
    EXPECT_EQ(statuses(head_reply), std::vector<int>{400});
    // Still serving.
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.send("GET / HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n"));
    EXPECT_EQ(statuses(connection.read_until_closed()), std::vector<int>{200});
}

TEST_F(ServerTest, LongAnswersOutlastEveryTimeLimit) {
    // A download of 3 s against limits of 1 s: neither the stream nor the
    // download request is cut.
    std::string reply;
    std::thread download([&] {
        httplib::Client client("127.0.0.1", server_.port());
        client.set_read_timeout(60s);
        const auto res = client.Post("/submit", "url=http%3A%2F%2Fstandin.test%2Fslow%3Fseconds%3D3%26title%3DLong&format=mp3&save_path=out",
                                     "application/x-www-form-urlencoded");
        if (res) reply = res->body;
    });
    ASSERT_TRUE(eventually([&] { return downloader_ran(); })) << "the downloader never started";
    httplib::Client client("127.0.0.1", server_.port());
    client.set_read_timeout(60s);
    int events = 0;
    const auto stream = client.Get("/progress-stream", [&](const char* data, std::size_t size) {
        for (std::string_view chunk(data, size); chunk.find("\n\n") != std::string_view::npos;
             chunk.remove_prefix(chunk.find("\n\n") + 2)) {
            ++events;
        }
        return true;
    });
    download.join();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->status, 200);
    EXPECT_GE(events, 5);  // 3 s of events every 0.3 s
    EXPECT_NE(reply.find("Saved file to: <b>Long.mp3</b>"), std::string::npos) << reply;
}

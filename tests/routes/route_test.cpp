// The server in-process on a free port, with stand-ins for yt-dlp and FFmpeg
// beside the test binary.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/server.h"
#include "download/jobs/replies.h"
#include "download/progress/progress.h"
#include "in_process_server.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "support/loopback_socket.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sends `text` as it is and reads the answer until the server closes.
std::string raw_request(int port, const std::string& text) {
    portable::LoopbackConnection connection(port);
    std::string reply;
    if (!connection.send(text)) return reply;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up &&
           connection.receive(reply, 5s) == portable::LoopbackConnection::Received::data) {
    }
    return reply;
}

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(portable::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Every file anywhere below `folder` whose name ends with `ending`.
std::vector<fs::path> files_below(const fs::path& folder, const std::string& ending) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && portable::utf8(entry.path().filename()).ends_with(ending)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// config.json as the server writes it for `folder`.
std::string config_text(const fs::path& folder) {
    return "{\"default_path\": " + nlohmann::json(portable::utf8(folder)).dump() + "}";
}

// Percent-encodes everything but unreserved characters (a query component).
std::string url_encode(const std::string& s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class RouteTest : public InProcessServerTest {
protected:
    RouteTest() : InProcessServerTest("orvane-routes-") {}

    httplib::Result cancel(const httplib::Headers& headers = {}) {
        return client().Post("/cancel", headers, "", "text/plain");
    }
    httplib::Result submit(const std::string& scenario, const std::string& save_path = "",
                           const std::string& format = "mp3") {
        const httplib::MultipartFormDataItems items = {
            {"url", "http://standin.test/" + scenario, "", ""},
            {"save_path", save_path, "", ""},
            {"format", format, "", ""},
            {"embed_art", "yes", "", ""},
            {"quality", "720", "", ""},
        };
        return client().Post("/submit", items);
    }
};

}  // namespace

TEST_F(RouteTest, MethodsAndUnknownPaths) {
    auto c = client();
    const struct {
        std::string method, path;
        int status;
    } cases[] = {
        {"GET", "/shutdown-server", 405}, {"POST", "/", 405},          {"GET", "/submit", 405},
        {"PUT", "/submit", 405},          {"DELETE", "/progress-stream", 405},
        {"GET", "/nowhere", 404},         {"POST", "/nowhere", 404},   {"GET", "/submit/x", 404},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.method + " " + t.path);
        httplib::Request request;
        request.method = t.method;
        request.path = t.path;
        if (t.method != "GET") request.body = "x=1";
        const auto res = c.send(request);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, t.status);
        if (t.status == 405) {
            EXPECT_FALSE(res->get_header_value("Allow").empty());
        }
    }
    // The server is still up after GET /shutdown-server.
    EXPECT_EQ(c.Get("/")->status, 200);
}

TEST_F(RouteTest, PostsWithoutLength) {
    // Raw requests: the client library always adds a length itself.
    const std::string refused = raw_request(
        server_.port(), "POST /submit HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 411 ")) << refused;
    EXPECT_EQ(queue_.progress().status, "idle");
    // A route that reads no form takes a bare POST (no body, no length).
    const std::string other = raw_request(
        server_.port(), "POST / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.starts_with("HTTP/1.1 405 ")) << other;
}

TEST_F(RouteTest, UncaughtFailureIsAPlain500) {
    // Without a display the folder dialog cannot be shown.
    const auto res = client().Get("/select-folder");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_FALSE(res->has_header("EXCEPTION_WHAT"));
    EXPECT_EQ(res->body.find("display"), std::string::npos);
    // In words the page shows instead of failing without a word.
    EXPECT_NE(res->body.find("cannot open here. Type or paste its path"), std::string::npos) << res->body;
}

TEST_F(RouteTest, InvalidUrlInBothEncodings) {
    auto c = client();
    const auto multipart = c.Post("/submit", httplib::MultipartFormDataItems{{"url", " \t\u00a0 ", "", ""}});
    const auto urlencoded = c.Post("/submit", "url=%20%20&save_path=x", "application/x-www-form-urlencoded");
    const auto playlist_only = c.Post("/submit", "url=%3Flist%3DPL1", "application/x-www-form-urlencoded");
    for (const auto* res : {&multipart, &urlencoded, &playlist_only}) {
        ASSERT_TRUE(*res);
        EXPECT_EQ((*res)->status, 200);
        EXPECT_EQ((*res)->body, "<h3>Error: Invalid URL.</h3>");
        EXPECT_EQ((*res)->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
    EXPECT_FALSE(fs::exists("config.json"));
    EXPECT_FALSE(fs::exists("standin.log"));  // no downloader was started
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(RouteTest, AudioIsNamedAfterTheCleanTitle) {
    std::ofstream("download_preview_temp.jpg") << "old preview";
    const fs::path out = root_ / "out dir";
    const auto res = submit("audio?title=" + url_encode("Intro: A/B test? & 'x'"), out.string());
    ASSERT_TRUE(res);
    const fs::path expected = out / "Intro_ A_B test_ & 'x'.mp3";
    EXPECT_EQ(res->body, orvane::download::result_fragment(expected.filename().string(), expected.string()));
    EXPECT_TRUE(fs::is_regular_file(expected));
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator{}), 1);
    EXPECT_EQ(read_file("config.json"), config_text(out));
    EXPECT_FALSE(fs::exists("download_preview_temp.jpg"));
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(RouteTest, TakenNamesAreNeverReplaced) {
    fs::create_directories("taken");
    std::ofstream("taken/Song.mp3") << "the user's own";
    std::ofstream("taken/Song (1).mp3") << "the user's second";
    const auto saved = submit("audio?title=Song", "taken");
    ASSERT_TRUE(saved);
    const fs::path second = root_ / "taken" / "Song (2).mp3";
    EXPECT_EQ(saved->body, orvane::download::result_fragment(second.filename().string(), second.string()));
    EXPECT_EQ(read_file(second), "media");
    // A download that fails after writing keeps its file under a free name too.
    standin_script("audiofail", "file\nitem\nexit 1\n");
    const auto failed = submit("audiofail?title=Song&exit=1", "taken");
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->body.find("(the file was kept as " + (root_ / "taken" / "Song (3).mp3").string() + ")"),
              std::string::npos)
        << failed->body;
    EXPECT_EQ(read_file("taken/Song (3).mp3"), "media");
    EXPECT_EQ(read_file("taken/Song.mp3"), "the user's own");
    EXPECT_EQ(read_file("taken/Song (1).mp3"), "the user's second");
}

TEST_F(RouteTest, RelativeAndRememberedFolders) {
    const auto one = submit("audio?title=One", "music/./");
    ASSERT_TRUE(one);
    EXPECT_TRUE(fs::is_regular_file(root_ / "music" / "One.mp3")) << one->body;
    EXPECT_EQ(read_file("config.json"), config_text(root_ / "music"));
    // An empty folder field means the remembered folder.
    ASSERT_TRUE(submit("audio?title=Two", "   "));
    EXPECT_TRUE(fs::is_regular_file(root_ / "music" / "Two.mp3"));
    // No remembered folder: ~/Downloads.
    fs::remove("config.json");
    ASSERT_TRUE(submit("audio?title=Three", ""));
    EXPECT_TRUE(fs::is_regular_file(root_ / "home" / "Downloads" / "Three.mp3"));
}

TEST_F(RouteTest, VideoIsReencodedAndTheIntermediateRemoved) {
    fs::create_directories("v");
    // Files of those names in the destination are not this download's.
    std::ofstream("v/temp_raw_master.f137.mp4") << "left over";
    const auto res = submit("video?json_title=" + url_encode(R"(["A|B", "other"])"), "v", "mp4");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("Saved file to: <b>A_B.mp4</b>"), std::string::npos) << res->body;
    EXPECT_EQ(read_file("v/A_B.mp4"), "media");
    EXPECT_FALSE(fs::exists("v/temp_raw_master.mkv"));
    EXPECT_EQ(read_file("v/temp_raw_master.f137.mp4"), "left over");
}

TEST_F(RouteTest, FailedReencodeKeepsTheIntermediate) {
    // The Python FFmpeg stand-in fails on the "corrupt" content itself.
    standin_script("ffmpeg", "err temp_raw_master.mkv: Invalid data found when processing input\nexit 1\n");
    // One kept by an earlier failure stays as it is; this one gets the next name.
    fs::create_directories("v");
    std::ofstream("v/temp_raw_master.mkv") << "kept before";
    const auto res = submit("video?title=Clip&content=corrupt", "v", "mp4");
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body.starts_with("<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>FFmpeg could not convert"))
        << res->body;
    EXPECT_NE(res->body.find("Invalid data found"), std::string::npos);
    EXPECT_NE(res->body.find("kept as " + (root_ / "v" / "temp_raw_master (1).mkv").string()), std::string::npos)
        << res->body;
    EXPECT_EQ(read_file("v/temp_raw_master.mkv"), "kept before");
    EXPECT_TRUE(fs::exists("v/temp_raw_master (1).mkv"));
    EXPECT_FALSE(fs::exists("v/Clip.mp4"));
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(RouteTest, DownloaderFailuresGiveTheErrorFragment) {
    std::ofstream("download_preview_temp.jpg") << "old preview";
    const auto failed = submit("fail", "out");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->body, orvane::download::failure_fragment(
                                "[generic] Unable to download webpage: <HTTP Error 404> & more"));
    EXPECT_NE(failed->body.find("no page at this address"), std::string::npos);
    EXPECT_NE(failed->body.find("&lt;HTTP Error 404&gt; &amp; more"), std::string::npos);
    EXPECT_FALSE(fs::exists("download_preview_temp.jpg"));

    const auto no_item = submit("noitem", "out");
    ASSERT_TRUE(no_item);
    EXPECT_EQ(no_item->body, orvane::download::error_fragment(
                                 "The downloader returned no information about this item."));
    EXPECT_EQ(queue_.progress().status, "idle");
}

TEST_F(RouteTest, CancelEndsTheDownloadItsChildrenAndEveryFileItWrote) {
    const auto idle = cancel();
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->status, 200);
    EXPECT_EQ(idle->body, R"({"cancelled": false})");
    EXPECT_EQ(idle->get_header_value("Content-Type"), "application/json");

    fs::create_directories("out");
    // The very name this download's MP3 would get, and a file of the user's.
    std::ofstream("out/Clip.mp3") << "an earlier song";
    std::ofstream("out/notes.txt") << "mine";
    std::ofstream("download_preview_temp.jpg") << "this download's preview";
    const auto before = listing("out");

    auto download = std::async(std::launch::async, [&] { return submit("partial?title=Clip", "out"); });
    // A failed assertion below must not wait out the stand-in's 300 s.
    struct CancelOnExit {
        std::function<void()> cancel;
        ~CancelOnExit() { cancel(); }
    } cancel_on_exit{[this] { cancel(); }};
    // The file may not open, or not yet hold both ids, the moment it appears.
    unsigned long standin = 0, child = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream pids(root_ / "standin.pids");
        return (pids >> standin >> child) && standin != 0 && child != 0;
    })) << "the stand-in never got going";
    ASSERT_TRUE(portable::process_running(standin));
    ASSERT_TRUE(portable::process_running(child));
    // The partial file lies in a folder of the download's own.
    const auto partials = files_below("out", ".part");
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_NE(partials[0].parent_path(), fs::path("out"));
    auto stream = std::async(std::launch::async, [&] { return client().Get("/progress-stream"); });

    const auto foreign = cancel({{"Origin", "http://elsewhere.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_EQ(download.wait_for(300ms), std::future_status::timeout) << "a foreign page cancelled the download";
    EXPECT_TRUE(portable::process_running(standin));

    // Two at once: the first one taken up cancels, the other changes nothing.
    const auto asked = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] { return cancel(); });
    auto second = std::async(std::launch::async, [&] { return cancel(); });
    ASSERT_EQ(download.wait_for(10s), std::future_status::ready) << "the cancelled download did not answer";
    const auto answered_after = std::chrono::steady_clock::now() - asked;
    const auto reply = download.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, orvane::download::error_fragment("The download was cancelled."));
    EXPECT_LT(answered_after, 1s);
    std::vector<std::string> answers;
    for (auto* answer : {&first, &second}) {
        const auto result = answer->get();
        ASSERT_TRUE(result);
        answers.push_back(result->body);
    }
    std::sort(answers.begin(), answers.end());
    // The second is taken up while the download still ends, or after it.
    EXPECT_EQ(answers.back(), R"({"cancelled": true})");
    EXPECT_TRUE(answers.front() == R"({"cancelled": true})" || answers.front() == R"({"cancelled": false})")
        << answers.front();

    // Killed by then; on Linux a killed process may take a moment to be gone.
    EXPECT_TRUE(eventually([&] { return !portable::process_running(standin) && !portable::process_running(child); },
                           2s))
        << "the stand-in or its child outlived the cancel";
    EXPECT_EQ(listing("out"), before);
    EXPECT_EQ(read_file("out/Clip.mp3"), "an earlier song");
    EXPECT_FALSE(fs::exists("download_preview_temp.jpg"));
    EXPECT_EQ(read_file("config.json"), config_text(root_ / "out"));
    EXPECT_EQ(queue_.progress().status, "idle");
    ASSERT_EQ(stream.wait_for(5s), std::future_status::ready) << "the progress stream outlived the download";

    // Nothing runs now, and the next download works as ever.
    EXPECT_EQ(cancel()->body, R"({"cancelled": false})");
    const auto next = submit("audio?title=Next", "out");
    ASSERT_TRUE(next);
    EXPECT_NE(next->body.find("Saved file to: <b>Next.mp3</b>"), std::string::npos) << next->body;
    EXPECT_EQ(read_file("out/Clip.mp3"), "an earlier song");
}

TEST_F(RouteTest, IdleStreamIsEmpty) {
    const auto res = client().Get("/progress-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(res->body, "");
}

TEST_F(RouteTest, StreamFollowsTheDownload) {
    std::thread download([&] { ASSERT_TRUE(submit("sequence?hold=0.8", "out")); });
    ASSERT_TRUE(eventually([&] { return queue_.progress().status != "idle"; }))
        << "the download never started";

    std::vector<std::string> events;
    std::string pending;
    const auto res = client().Get("/progress-stream", [&](const char* data, std::size_t size) {
        pending.append(data, size);
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            const std::string event = pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            if (events.empty() || events.back() != event) events.push_back(event);
        }
        return true;
    });
    download.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(pending, "");
    const auto event = [](const char* json) { return std::string("data: ") + json + "\n\n"; };
    const std::vector<std::string> expected = {
        event(R"({"status": "downloading", "percent": 0, "speed": "0 KB/s", "eta": "Calculating"})"),
        // yt-dlp's "Unknown B/s" says nothing worth showing.
        event(R"({"status": "downloading", "percent": 0.2, "speed": "", "eta": "Unknown"})"),
        event(R"({"status": "downloading", "percent": 50.0, "speed": "1.4 MB/s", "eta": "2m 5s"})"),
        // A non-finite percentage text is ignored: the last value stays.
        event(R"({"status": "downloading", "percent": 50.0, "speed": "2.0 KB/s", "eta": "59s"})"),
        event(R"({"status": "processing", "percent": 100, "speed": "2.0 KB/s", "eta": "59s"})"),
        event(R"({"status": "downloading", "percent": 33.3, "speed": "0.00B/s", "eta": "0s"})"),
    };
    // The last "processing", between the downloader's end and the reply, is
    // too short to be sure a snapshot sees it.
    if (events.size() == expected.size() + 1) {
        EXPECT_EQ(events.back(), event(R"({"status": "processing", "percent": 33.3, "speed": "0.00B/s", "eta": "0s"})"));
        events.pop_back();
    }
    EXPECT_EQ(events, expected);
}

TEST_F(RouteTest, SecondDownloadIsRefusedWhileOneRuns) {
    std::thread first([&] {
        const auto res = submit("slow?seconds=1.5&title=First", "out");
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("Saved file to: <b>First.mp3</b>"), std::string::npos)
            << res->status << " " << res->body;
    });
    // Wait for the stand-in's one progress report, after which it only sleeps.
    ASSERT_TRUE(eventually([&] {
        return queue_.progress().percent == orvane::download::Percent{10.0, false};
    })) << "the stand-in never reported its progress";
    const auto before = queue_.progress();
    const auto second = submit("audio?title=Second", "elsewhere");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, orvane::download::error_fragment("Another download is already running."));
    EXPECT_EQ(queue_.progress(), before);
    EXPECT_EQ(read_file("config.json"), config_text(root_ / "out"));
    first.join();
    EXPECT_FALSE(fs::exists("elsewhere"));
    // Once the first has finished, the next one runs.
    const auto third = submit("audio?title=Third", "out");
    ASSERT_TRUE(third);
    EXPECT_NE(third->body.find("Third.mp3"), std::string::npos) << third->status << " " << third->body;
}

TEST_F(RouteTest, PreviewSavesAndServesTheThumbnailBytes) {
    httplib::Server images;
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 not really", 24);
    images.Get("/thumb.webp", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(webp, "image/webp");
    });
    images.Get("/moved", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/thumb.webp"); });
    const int port = images.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { images.listen_after_bind(); });
    auto c = client();

    EXPECT_EQ(c.Get("/get-preview-image")->status, 404);
    const std::string thumb = "http://127.0.0.1:" + std::to_string(port) + "/moved";
    const auto ok = c.Post("/fetch-preview", "url=" + url_encode("http://standin.test/item?thumb=" + thumb) +
                                                 "%26list%3DPL1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(ok);
    // What the page shows beside the thumbnail comes along.
    EXPECT_EQ(ok->body, R"({"success": true, "title": "Clip", "uploader": "", "duration": null})");
    const auto image = c.Get("/get-preview-image?t=12345");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(image->body, webp);
    // The downloader was asked for the cleaned address.
    EXPECT_NE(read_file("standin.log").find("\"--\", \"http://standin.test/item?thumb="), std::string::npos);

    const auto none = c.Post("/fetch-preview", httplib::MultipartFormDataItems{{"url", "http://standin.test/item", "", ""}});
    EXPECT_EQ(none->body, R"({"success": false})");
    EXPECT_FALSE(fs::exists("download_preview_temp.jpg"));
    const auto refused = c.Post("/fetch-preview", "url=" + url_encode("http://standin.test/item?thumb=file:///etc/passwd"),
                                "application/x-www-form-urlencoded");
    EXPECT_EQ(refused->body, R"({"success": false})");
    EXPECT_EQ(c.Get("/get-preview-image")->status, 404);
    images.stop();
    serving.join();
}

TEST_F(RouteTest, StopEndsIdleKeepAliveConnectionsAtOnce) {
    // The client keeps its connection open after the answer; the server's
    // idle time-out is 5 s, which stop() must not wait for.
    httplib::Client c = client();
    c.set_keep_alive(true);
    const auto res = c.Get("/", {{"Host", host()}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Connection"), "");
    server_.stop();
    EXPECT_TRUE(eventually([this] { return listen_returned_.load(); }, 2s))
        << "an idle keep-alive connection held the server past stop()";
}

// What GET /tools reports is what yt-dlp finds: the JavaScript runtime in
// the user tools folder comes before another one on PATH, and FFmpeg is
// the one the report names. The stand-in yt-dlp notes where it finds each
// on the PATH it was given.
TEST_F(RouteTest, TheToolsTheReportNamesAreTheOnesYtdlpFinds) {
    const fs::path user_tools = orvane::platform::user_tools_folder();
    const fs::path on_path = root_ / "path-bin";
    const std::string deno = orvane::platform::executable_name("deno");
    for (const fs::path& folder : {user_tools, on_path}) {
        fs::create_directories(folder);
        if constexpr (portable::on_windows) {
            fs::copy_file(orvane::platform::executable_folder() / "standin_tool.exe", folder / deno);
        } else {
            std::ofstream(folder / deno) << "#!/bin/sh\necho 'deno 2.1.4 (stable)'\n";
            fs::permissions(folder / deno, fs::perms::owner_all);
        }
    }
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    portable::set_environment("PATH", portable::utf8(on_path) + (portable::on_windows ? ";" : ":") + path);
    const fs::path found_file = root_ / "found.json";
    portable::set_environment("STANDIN_FOUND", portable::utf8(found_file));
    orvane::platform::capture_start_environment();

    const auto tools = client().Get("/tools");
    ASSERT_TRUE(tools);
    const auto report = nlohmann::json::parse(tools->body);
    ASSERT_EQ(report["js_runtime"]["name"], "deno") << tools->body;
    EXPECT_TRUE(fs::equivalent(portable::utf8(report["js_runtime"]["path"].get<std::string>()), user_tools / deno))
        << tools->body;

    const auto res = submit("audio", (root_ / "out").string());
    portable::set_environment("PATH", path);
    portable::set_environment("STANDIN_FOUND", "");
    ASSERT_TRUE(res);
    ASSERT_NE(res->body.find("Saved file to:"), std::string::npos) << res->body;
    const auto found = nlohmann::json::parse(read_file(found_file));
    ASSERT_TRUE(found["deno"].is_string()) << found.dump();
    EXPECT_TRUE(fs::equivalent(orvane::platform::path_from_utf8(found["deno"].get<std::string>()), user_tools / deno))
        << found.dump();
    ASSERT_TRUE(found["ffmpeg"].is_string()) << found.dump();
    EXPECT_TRUE(fs::equivalent(orvane::platform::path_from_utf8(found["ffmpeg"].get<std::string>()),
                               orvane::platform::path_from_utf8(report["ffmpeg"]["path"].get<std::string>())))
        << found.dump() << " " << tools->body;
}

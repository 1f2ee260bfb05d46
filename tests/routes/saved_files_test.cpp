// What the page shows and opens of a saved download: its thumbnail, served
// by Orvane itself, and "Open", which takes only a download's id. (That the
// file then reaches the desktop's opener is the desktop tests' part.)

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "in_process_server.h"
#include "settings/settings.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Works through the queue instead of the blocking submit: queue() returns an id as soon as the
// download is accepted, finished() polls the list until that item has ended, and item() then gives
// its details.
class SavedFilesTest : public InProcessServerTest {
protected:
    SavedFilesTest() : InProcessServerTest("orvane-saved-") {}

    std::string queue(const std::string& scenario) {
        const auto res = client().Post("/queue", httplib::Params{{"url", "http://standin.test/" + scenario},
                                                                 {"save_path", portable::utf8(root_ / "out")},
                                                                 {"format", "mp3"}});
        // ASSERT macros work only in functions that return nothing, so this records the failure
        // and goes on. Without an answer the id is empty, which matches no download.
        EXPECT_TRUE(res && res->status == 200);
        return res ? json::parse(res->body)["id"].get<std::string>() : "";
    }
    json item(const std::string& id) {
        const json list = json::parse(client().Get("/queue")->body);
        for (const auto& it : list["items"]) {
            if (it["id"] == id) return it;
        }
        // An unknown id gives a null value, not an empty object. finished() tests is_object()
        // first for that reason.
        return {};
    }
    [[nodiscard]] bool finished(const std::string& id) {
        // A failed download counts as finished too, so true says only that it has ended. A caller
        // that needs the file has to look for it.
        return eventually([&] {
            const json it = item(id);
            return it.is_object() && (it["state"] == "done" || it["state"] == "failed");
        }, 20s);
    }
};

}  // namespace

TEST_F(SavedFilesTest, OpenTakesOnlyTheIdOfADownloadThatSavedAFileStillThere) {
    const std::string saved = queue("audio?title=Kept");
    const std::string failed = queue("fail");
    ASSERT_TRUE(finished(saved) && finished(failed)) << client().Get("/queue")->body;
    const std::string file = item(saved)["file"];
    ASSERT_TRUE(fs::is_regular_file(portable::utf8(file)));
    // Entry 1 is the saved download only because the history lists the newest first and includes
    // failures: the failed one, queued second, is entry 0.
    const std::string history_id = json::parse(client().Get("/history")->body)["entries"][1]["id"];
    fs::remove(portable::utf8(file));

    // All refusals are 404 and fall into two groups. An id that saved nothing gets the same answer
    // as an unknown one, and so does the real path of the file, since a path is never taken as an
    // id. Only a download that did save a file is told that the file has gone.
    const struct {
        const char* what;
        httplib::Params fields;
        std::string error;
    } cases[] = {
        {"no id", {}, "Orvane has no download with that id."},
        {"an unknown id", {{"id", "nothing-like-it"}}, "Orvane has no download with that id."},
        {"a path instead of an id", {{"id", file}}, "Orvane has no download with that id."},
        {"a failed download", {{"id", failed}}, "Orvane has no download with that id."},
        {"a file that went", {{"id", saved}}, "The file is no longer there."},
        {"the history's entry of it", {{"id", history_id}}, "The file is no longer there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = client().Post("/open-file", c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body, "{\"error\": " + json(c.error).dump() + "}");
    }
    // A page elsewhere cannot ask at all.
    const auto foreign = client().Post("/open-file", {{"Origin", "http://elsewhere.example"}},
                                       httplib::Params{{"id", saved}});
    EXPECT_EQ(foreign->status, 403);
}

// "Open download folder" opens the folder the settings remember, whatever
// the request says, and makes nothing. On Linux a recording stand-in for
// xdg-open (no file manager runs here) shows what reached the desktop. Under
// Wine the opened folder would stay in use by its file manager, so there
// only the refusals are checked.
TEST_F(SavedFilesTest, OpenDownloadFolderOpensTheRememberedFolderOnly) {
    const fs::path opened = root_ / "opened.txt";
    if constexpr (!portable::on_windows) {
        fs::create_directories(root_ / "bin");
        std::ofstream(root_ / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '"
                                                  << opened.string() << "'\n";
        fs::permissions(root_ / "bin" / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        portable::set_environment("PATH", portable::utf8(root_ / "bin") + ":" + (path ? path : ""));
        orvane::platform::capture_start_environment();
    }
    const auto open = [&](const httplib::Params& fields) { return client().Post("/open-download-folder", fields); };
    const std::string gone = R"({"error": "The download folder is no longer there. Choose another with Browse."})";

    // Nothing remembered and no Downloads folder: said, and not made.
    auto res = open({});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, gone);
    // Downloads below the test's home is the fallback here, and looking for it must not create it.
    EXPECT_FALSE(fs::exists(root_ / "home" / "Downloads"));

    const fs::path music = root_ / "music";
    fs::create_directories(music);
    // nullopt means that saving gave no error.
    ASSERT_EQ(orvane::settings::save_new_default_folder(portable::utf8(music)), std::nullopt);
    // A path in the request changes nothing: the remembered folder opens.
    // (Not under Wine: its file manager would keep the test's folder in use.)
    if constexpr (!portable::on_windows) {
        res = open({{"folder", portable::utf8(root_ / "home")}, {"path", "/etc"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 204);
        // The 204 may arrive before the started script has written anything, so the file is waited
        // for.
        ASSERT_TRUE(eventually([&] { return fs::exists(opened); }, 10s));
        std::ifstream in(opened);
        std::string line;
        std::getline(in, line);
        // The script writes all its arguments into the line, so equality shows that the remembered
        // folder was the only one.
        EXPECT_EQ(line, music.string());
    }
    // A page elsewhere cannot ask at all.
    const auto foreign = client().Post("/open-download-folder", {{"Origin", "http://elsewhere.example"}},
                                       httplib::Params{});
    EXPECT_EQ(foreign->status, 403);

    // The remembered folder went: said in words, and nothing is made.
    fs::remove_all(music);
    res = open({});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, gone);
    EXPECT_FALSE(fs::exists(music));
}

TEST_F(SavedFilesTest, TheThumbnailOfAnItemComesThroughOrvaneOnceAndOnlyAsAnImage) {
    httplib::Server images;
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 not really", 24);
    // Counted on the image server's thread and read on the test's, hence atomic.
    std::atomic<int> asked{0};
    images.Get("/thumb.webp", [&](const httplib::Request&, httplib::Response& r) {
        ++asked;
        r.set_content(webp, "image/webp");
    });
    images.Get("/page.html", [](const httplib::Request&, httplib::Response& r) {
        // The header claims a JPEG while the body is a script, so the type has to be judged by the
        // bytes. Otherwise Orvane would serve foreign HTML from its own address.
        r.set_content("<script>alert(1)</script>", "image/jpeg");
    });
    const int port = images.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { images.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    const std::string id = queue("audio?title=Pictured&thumb=" + base + "/thumb.webp");
    const std::string other = queue("audio?title=Disguised&thumb=" + base + "/page.html");
    ASSERT_TRUE(finished(id) && finished(other));
    // The list still gives the site's own address; the picture itself is fetched by id through the
    // server.
    EXPECT_EQ(item(id)["thumbnail"], base + "/thumb.webp");

    auto c = client();
    // The first round fetches the picture and the second has to be answered from what was kept.
    // The counter below must therefore stand at 1 after two equal answers.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto image = c.Get("/queue/thumbnail?id=" + id);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200);
        EXPECT_EQ(image->get_header_value("Content-Type"), "image/webp");
        EXPECT_EQ(image->body, webp);
    }
    EXPECT_EQ(asked, 1) << "fetched from the site once";
    EXPECT_EQ(c.Get("/queue/thumbnail?id=" + other)->status, 404) << "not an image";
    EXPECT_EQ(c.Get("/queue/thumbnail?id=unknown")->status, 404);
    EXPECT_EQ(c.Get("/queue/thumbnail")->status, 404);
    images.stop();
    serving.join();
}

TEST_F(SavedFilesTest, OpenRefusesWhatTookTheSavedFilesPlace) {
    if constexpr (portable::on_windows) GTEST_SKIP() << "links need rights Wine's tests do not have";
    const std::string saved = queue("audio?title=Replaced");
    ASSERT_TRUE(finished(saved));
    const fs::path file = portable::utf8(item(saved)["file"].get<std::string>());
    const std::string history_id = json::parse(client().Get("/history")->body)["entries"][0]["id"];
    fs::remove(file);
    // A link to a program where the download was.
    fs::create_symlink("/bin/sh", file);
    for (const std::string& id : {saved, history_id}) {
        SCOPED_TRACE(id);
        const auto res = client().Post("/open-file", httplib::Params{{"id", id}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 409);
        EXPECT_EQ(res->body, R"({"error": "The file has changed since it was saved."})");
    }
}

TEST_F(SavedFilesTest, ThumbnailsFromHostileHostsAreRefusedInTime) {
    httplib::Server site;
    std::atomic<std::uint64_t> sent{0};
    site.Get("/huge.png", [&](const httplib::Request&, httplib::Response& r) {
        // 1.5 GB that starts as a PNG, with no length announced.
        r.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
            std::string chunk(256 * 1024, '\0');
            if (sent == 0) chunk.replace(0, 8, "\x89PNG\r\n\x1A\n");
            if (sent > (std::uint64_t{3} << 29) || !sink.write(chunk.data(), chunk.size())) return false;
            sent += chunk.size();
            return true;
        });
    });
    site.Get("/loop.png", [](const httplib::Request&, httplib::Response& r) {
        // The address redirects to itself, so following it without a limit would never end.
        r.status = 302;
        r.set_header("Location", "/loop.png");
    });
    const int port = site.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { site.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    for (const char* picture : {"/huge.png", "/loop.png"}) {
        SCOPED_TRACE(picture);
        const std::string id = queue(std::string("audio?title=Hostile&thumb=") + base + picture);
        ASSERT_TRUE(finished(id));
        // The clock starts after the download has finished, so it measures the thumbnail request
        // alone.
        const auto started = std::chrono::steady_clock::now();
        const auto image = client().Get("/queue/thumbnail?id=" + id);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 404);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
    // 64 << 20 is 67,108,864 bytes, far below the 1.5 GB on offer. The count includes bytes
    // written to the connection that the reader never took, so it can lie above what was really
    // read.
    EXPECT_LT(sent.load(), std::uint64_t{64} << 20) << "read far past the cap";
    // The preview keeps nothing of it either.
    const auto preview = client().Post("/fetch-preview", httplib::Params{{"url", "http://standin.test/item?thumb=" + base + "/huge.png"}});
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->body, R"({"success": false})");
    EXPECT_FALSE(fs::exists(root_ / "download_preview_temp.jpg"));
    // The serving thread leaves its loop only after stop(), so the join has to come second.
    site.stop();
    serving.join();
}

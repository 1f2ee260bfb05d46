// The files Orvane keeps beside the queue, through the routes that change
// them: written whole under many clients at once, private where they hold
// sign-in secrets, and a long link in the page's address.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/ytdlp/cookies.h"
#include "in_process_server.h"
#include "platform/files.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class FileFaultsTest : public InProcessServerTest {
protected:
    FileFaultsTest() : InProcessServerTest("orvane-file-faults-") {}

    // Nothing runs once a test ends, whatever it found (the way out): a
    // running stand-in would keep files in the folder that goes.
    void TearDown() override {
        queue_.close_and_wait(10s);
        InProcessServerTest::TearDown();
    }

    httplib::Result queue(const std::string& url, const fs::path& folder) {
        return client().Post("/queue", httplib::Params{{"url", url},
                                                       {"save_path", portable::utf8(folder)},
                                                       {"format", "mp3"},
                                                       {"embed_art", "no"}});
    }
};

}  // namespace

TEST_F(FileFaultsTest, TheSettingsFileStaysWholeAndKeepsItsValuesUnderManyClients) {
    ASSERT_EQ(client().Post("/cookies-setting", httplib::Params{{"cookies_from", "firefox"}})->status, 200);
    const fs::path config = root_ / "config.json";
    std::atomic<bool> posting{true};
    std::atomic<int> torn{0};
    std::string torn_example;
    // A reader beside the writers, as every page load and download is.
    std::thread reader([&] {
        while (posting) {
            std::ifstream in(config, std::ios::binary);
            // Windows refuses an open while the file is being replaced: only
            // what could be read counts.
            if (!in) continue;
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            const auto document = json::parse(text, nullptr, false);
            if (!document.is_object() || document.value("cookies_from", "") != "firefox") {
                if (torn++ == 0) torn_example = text;
            }
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; ++c) {
        clients.emplace_back([&, c] {
            // Two folders in turn: every answer changes the remembered one.
            for (int i = 0; i < 10; ++i) {
                const auto res = queue("http://standin.test/noitem", root_ / ((c + i) % 2 ? "a" : "b"));
                EXPECT_TRUE(res && res->status == 200);
            }
        });
    }
    for (auto& c : clients) c.join();
    posting = false;
    reader.join();
    EXPECT_EQ(torn, 0) << "a reader saw " << json(torn_example).dump();
    const json document = json::parse(read_file(config));
    EXPECT_EQ(document["cookies_from"], "firefox");

    // The same folder again writes nothing: the file stays the same file.
    const std::string folder = document["default_path"];
    const auto before = orvane::platform::regular_file_identity(config);
    ASSERT_TRUE(before);
    ASSERT_EQ(queue("http://standin.test/noitem", portable::utf8(folder))->status, 200);
    EXPECT_EQ(orvane::platform::regular_file_identity(config), before);
}

TEST_F(FileFaultsTest, KeptInformationIsPrivateAndHoldsNoCookies) {
    if constexpr (portable::on_windows) GTEST_SKIP() << "modes; the native stand-in writes no cookies";
    std::ofstream(root_ / "cookies.txt") << "# Netscape HTTP Cookie File\n";
    ASSERT_EQ(client()
                  .Post("/cookies-setting",
                        httplib::Params{{"cookies_from", "file:" + portable::utf8(root_ / "cookies.txt")}})
                  ->status,
              200);
    // The folder was there before, open to all, as an earlier run left it.
    fs::create_directories(root_ / "queue-info");
    fs::permissions(root_ / "queue-info", fs::perms::all);
    // A first item that waits keeps the second's information in place.
    ASSERT_EQ(queue("http://standin.test/slow", root_ / "out")->status, 200);
    const auto res = queue("http://standin.test/audio?title=Signed", root_ / "out");
    ASSERT_EQ(res->status, 200);
    const std::string id = json::parse(res->body)["id"];
    const fs::path info = root_ / "queue-info" / (id + ".info.json");
    ASSERT_TRUE(eventually([&] { return fs::exists(info) && read_file(info).find("Signed") != std::string::npos; }))
        << "no kept information";
    ASSERT_TRUE(eventually([&] { return fs::status(info).permissions() == (fs::perms::owner_read | fs::perms::owner_write); }))
        << "the kept information is open to others";
    EXPECT_EQ(fs::status(root_ / "queue-info").permissions(), fs::perms::owner_all);
    const std::string kept = read_file(info);
    EXPECT_EQ(kept.find("standin-secret"), std::string::npos) << kept;
    EXPECT_NE(kept.find("Accept"), std::string::npos) << "other headers stay: " << kept;
}

TEST_F(FileFaultsTest, ALinkOf64KiBInThePagesAddressIsServed) {
    // As the bookmarklet sends it, encoded: 64 KiB after "url=".
    const std::string link = "https%3A%2F%2Fwww.example.com%2Fwatch%3Fv%3Dx%26pad%3D" + std::string(64 * 1024, 'a');
    const auto res = client().Get("/?url=" + link);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(FileFaultsTest, CookieCopiesLiveInAPrivateFolderThatTheStartEmpties) {
    if constexpr (portable::on_windows) GTEST_SKIP() << "modes; the native stand-in logs no arguments";
    std::ofstream(root_ / "cookies.txt") << "# Netscape HTTP Cookie File\n";
    ASSERT_EQ(client()
                  .Post("/cookies-setting",
                        httplib::Params{{"cookies_from", "file:" + portable::utf8(root_ / "cookies.txt")}})
                  ->status,
              200);
    ASSERT_EQ(queue("http://standin.test/audio?title=WithCookies", root_ / "out")->status, 200);
    // The lookup and the download each had a copy; both are over.
    ASSERT_TRUE(eventually([&] {
        return json::parse(client().Get("/queue")->body)["items"][0]["state"] == "done";
    }));
    std::string copy;
    for (std::istringstream lines(read_file(root_ / "standin.log")); !lines.eof();) {
        std::string line;
        std::getline(lines, line);
        const auto args = json::parse(line, nullptr, false);
        if (!args.is_array()) continue;
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "--cookies") copy = args[i + 1];
        }
    }
    const fs::path folder = orvane::download::cookie_copies_folder();
    EXPECT_EQ(fs::path(copy).parent_path(), folder) << copy;
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder)) << "a run's copy outlived it";
    // What a killed run left there goes with the next start's sweep.
    std::ofstream(folder / "cookies-12345.txt") << "SID=left-behind\n";
    orvane::download::sweep_cookie_copies();
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(FileFaultsTest, AWriteThatFailsAnswersAnErrorAndTheNoticeSaysWhereAndWhy) {
    // Something the rename cannot replace where each file goes.
    for (const char* name : {"queue.json", "history.json", "config.json"}) {
        fs::create_directories(root_ / name / "taken");
    }
    const auto added = queue("http://standin.test/noitem?title=Unsaved", root_ / "out");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 507);
    const std::string error = json::parse(added->body)["error"];
    const std::string where = "could not save the queue in " + portable::utf8(root_) + ": ";
    EXPECT_NE(error.find(where), std::string::npos) << error;
    EXPECT_GT(error.size(), error.find(where) + where.size() + 2) << "and why: " << error;
    const json list = json::parse(client().Get("/queue")->body);
    EXPECT_TRUE(list["items"].empty()) << "a link the file does not hold is not queued";
    const std::string notice = list["notice"];
    for (const char* what : {"the queue", "its settings"}) {
        EXPECT_NE(notice.find(std::string("could not save ") + what + " in " + portable::utf8(root_)), std::string::npos)
            << notice;
    }

    // The history: what could not be written stays as it was.
    fs::remove_all(root_ / "queue.json");
    ASSERT_EQ(queue("http://standin.test/audio?title=Kept", root_ / "out")->status, 200);
    ASSERT_TRUE(eventually([&] { return json::parse(client().Get("/queue")->body)["items"][0]["state"] == "done"; }));
    const auto cleared = client().Post("/history/clear", httplib::Params{});
    EXPECT_EQ(cleared->status, 507);
    EXPECT_NE(cleared->body.find("could not save the history in"), std::string::npos) << cleared->body;
    EXPECT_EQ(json::parse(client().Get("/history")->body)["entries"].size(), 1u);
    EXPECT_NE(json::parse(client().Get("/queue")->body)["notice"].get<std::string>().find("the history"),
              std::string::npos);
}

TEST_F(FileFaultsTest, TheQueueStreamOpensAtOnceOnAQuietQueue) {
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        client().Get("/queue-stream", [&](const char* data, std::size_t size) {
            if (std::string_view(data, size).starts_with(":")) opened = true;
            return false;  // the first piece is enough
        });
    });
    EXPECT_TRUE(eventually([&] { return opened.load(); }, 5s)) << "no headers, no first line";
    reader.join();
}

namespace {

// A hand-edited queue.json and a history.json whose entries are no list.
class HandEditedFiles : public FileFaultsTest {
protected:
    void prepare_folder() override {
        const std::string out = json(portable::utf8(root_ / "out")).dump();
        std::ofstream(root_ / "queue.json")
            << R"({"items": [{"id": "same", "url": "http://standin.test/slow?title=One", "format": "mp3", "save_path": )"
            << out << R"(}, {"id": "same", "url": "http://standin.test/slow?title=Two", "format": "mp3", "save_path": )"
            << out << "}]}";
        std::ofstream(root_ / "history.json") << R"({"entries": {"id": "x", "outcome": "done"}})";
    }
};

}  // namespace

TEST_F(HandEditedFiles, DuplicateIdsGetOwnOnesAndABadHistoryIsSetAside) {
    json items = json::parse(client().Get("/queue")->body)["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0]["id"], items[1]["id"]);
    // A remove takes exactly the one it names.
    ASSERT_EQ(client().Post("/queue/remove", httplib::Params{{"id", items[1]["id"]}})->status, 200);
    ASSERT_TRUE(eventually([&] { return json::parse(client().Get("/queue")->body)["items"].size() == 1; }));
    EXPECT_EQ(json::parse(client().Get("/queue")->body)["items"][0]["id"], items[0]["id"]);

    EXPECT_EQ(read_file(root_ / "history.json.bad"), R"({"entries": {"id": "x", "outcome": "done"}})");
    EXPECT_NE(json::parse(client().Get("/queue")->body)["notice"].get<std::string>().find("history.json.bad"),
              std::string::npos);
}

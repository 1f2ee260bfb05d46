// GET and POST /settings through the real route table, and what the stored
// tools settings do to the yt-dlp runs of a queued link (the stand-in notes
// each run's arguments).

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "download/ytdlp/network.h"
#include "in_process_server.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class SettingsRouteTest : public InProcessServerTest {
protected:
    SettingsRouteTest() : InProcessServerTest("orvane-settings-") {}

    httplib::Result post(const httplib::Params& fields) { return client().Post("/settings", fields); }

    // Queues a stand-in link as MP3 with `extra` fields, and waits for its end.
    void queue_and_wait(const std::string& title, const httplib::Params& extra = {}) {
        httplib::Params fields = {{"url", "http://standin.test/audio?title=" + title},
                                  {"save_path", portable::utf8(root_ / "out")},
                                  {"format", "mp3"},
                                  {"embed_art", "no"}};
        fields.insert(extra.begin(), extra.end());
        fs::remove(root_ / "standin.log");
        const auto res = client().Post("/queue", fields);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        ASSERT_TRUE(eventually([&] {
            const json queue = json::parse(client().Get("/queue")->body);
            for (const auto& item : queue["items"]) {
                if (item["state"] == "queued" || item["state"] == "downloading" || item["state"] == "processing" ||
                    item["state"] == "converting") {
                    return false;
                }
            }
            return true;
        }, 20s));
    }

    // The arguments of each run the stand-in noted since the last link was queued.
    std::vector<std::vector<std::string>> runs() {
        std::ifstream in(root_ / "standin.log", std::ios::binary);
        std::vector<std::vector<std::string>> noted;
        for (std::string line; std::getline(in, line);) noted.push_back(json::parse(line).get<std::vector<std::string>>());
        return noted;
    }

    static bool has(const std::vector<std::string>& args, const std::string& arg) {
        return std::find(args.begin(), args.end(), arg) != args.end();
    }
    static std::string after(const std::vector<std::string>& args, const std::string& option) {
        const auto it = std::find(args.begin(), args.end(), option);
        return it == args.end() || it + 1 == args.end() ? "(absent)" : *(it + 1);
    }
};

}  // namespace

TEST_F(SettingsRouteTest, AnswersStoresAndRefuses) {
    auto res = client().Get("/settings");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"ytdlp_channel": "stable", "proxy": "system", "gentle": "yes", "notify": "yes"})"));
    EXPECT_FALSE(fs::exists(root_ / "config.json"));

    struct Refused {
        httplib::Params fields;
        const char* words;
    };
    for (const Refused& c : {Refused{{{"ytdlp_channel", "Nightly"}}, "stable"}, Refused{{{"gentle", "1"}}, "yes"},
                             Refused{{{"proxy", "http://h:99999"}}, "port"},
                             Refused{{{"gentle", "no"}, {"proxy", "gopher://h"}}, "begins with"}}) {
        SCOPED_TRACE(c.fields.begin()->second);
        res = post(c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find(c.words), std::string::npos) << res->body;
    }
    EXPECT_FALSE(fs::exists(root_ / "config.json"));

    // Keys it does not know are left for other settings; a proxy password is shown as ***.
    res = post({{"proxy", "socks5://me:pa%3Ass@127.0.0.1:1080"}, {"gentle", "no"}, {"colour", "teal"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body),
              json::parse(R"({"ytdlp_channel": "stable", "proxy": "socks5://me:***@127.0.0.1:1080", "gentle": "no", "notify": "yes"})"));
    EXPECT_EQ(json::parse(client().Get("/settings")->body)["proxy"], "socks5://me:***@127.0.0.1:1080");
    std::ifstream in(root_ / "config.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              R"({"proxy": "socks5://me@127.0.0.1:1080", "gentle": "no"})");
    EXPECT_TRUE(post({{"proxy", "system"}, {"gentle", "yes"}}));
}

TEST_F(SettingsRouteTest, EveryRunGetsTheProxyAndALargePlaylistThePauses) {
    if constexpr (portable::on_windows) GTEST_SKIP() << "the native stand-in notes no arguments";
    const std::vector<std::string> pauses = {"--sleep-subtitles", "5",  "--sleep-requests",     "0.75",
                                             "--sleep-interval",  "10", "--max-sleep-interval", "20"};
    const auto paused = [&](const std::vector<std::string>& args) {
        return std::search(args.begin(), args.end(), pauses.begin(), pauses.end()) != args.end();
    };

    // At the defaults: no proxy argument, and no pauses for a playlist of ten.
    queue_and_wait("Ten", {{"playlist_items", "10"}});
    auto noted = runs();
    ASSERT_EQ(noted.size(), 2u);  // the lookup, then the download
    for (const auto& args : noted) {
        EXPECT_FALSE(has(args, "--proxy"));
        EXPECT_FALSE(paused(args));
    }

    // Eleven: the download pauses; the lookup does not.
    ASSERT_TRUE(post({{"proxy", "none"}}));
    queue_and_wait("Eleven", {{"playlist_items", "11"}});
    noted = runs();
    ASSERT_EQ(noted.size(), 2u);
    EXPECT_FALSE(paused(noted[0]));
    EXPECT_TRUE(paused(noted[1]));
    for (const auto& args : noted) EXPECT_EQ(after(args, "--proxy"), "");

    // "Be gentle" off, and an address with a password: every run has it
    // from a private file of its own, never on the command line.
    const auto from_a_file = [](const std::vector<std::string>& args) {
        EXPECT_FALSE(has(args, "--proxy"));
        for (const std::string& argument : args) EXPECT_EQ(argument.find("me:pw"), std::string::npos) << argument;
        EXPECT_EQ(fs::path(after(args, "--config-locations")).parent_path(),
                  orvane::download::proxy_configurations_folder());
    };
    ASSERT_TRUE(post({{"proxy", "http://me:pw@127.0.0.1:3128"}, {"gentle", "no"}}));
    queue_and_wait("Many", {{"playlist_items", "50"}, {"subtitles", "en"}, {"subtitle_mode", "sidecar"}});
    noted = runs();
    ASSERT_EQ(noted.size(), 3u);  // the lookup, the download, its subtitles
    EXPECT_TRUE(has(noted[2], "--write-subs"));
    for (const auto& args : noted) {
        from_a_file(args);
        EXPECT_FALSE(paused(args));
    }
    EXPECT_TRUE(fs::is_empty(orvane::download::proxy_configurations_folder()));
    // The playlist listing too.
    const auto listing = client().Post("/playlist", httplib::Params{{"url", "http://standin.test/playlist?title=Pl"}});
    ASSERT_TRUE(listing);
    std::ifstream in(root_ / "standin.log", std::ios::binary);
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    const auto args = json::parse(last).get<std::vector<std::string>>();
    EXPECT_TRUE(has(args, "--flat-playlist"));
    from_a_file(args);
    EXPECT_TRUE(fs::is_empty(orvane::download::proxy_configurations_folder()));

    // Without a password the address stays on the command line.
    ASSERT_TRUE(post({{"proxy", "http://127.0.0.1:3128"}}));
    queue_and_wait("Plain");
    noted = runs();
    ASSERT_EQ(noted.size(), 2u);
    for (const auto& run : noted) EXPECT_EQ(after(run, "--proxy"), "http://127.0.0.1:3128");
    EXPECT_TRUE(post({{"proxy", "system"}, {"gentle", "yes"}}));
}

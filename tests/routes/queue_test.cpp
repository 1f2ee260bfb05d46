// The queue, the history and the playlist listing through their routes,
// with the stand-ins for yt-dlp and FFmpeg.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "download/jobs/replies.h"
#include "in_process_server.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class QueueTest : public InProcessServerTest {
protected:
    QueueTest() : InProcessServerTest("orvane-queue-") {}

    httplib::Result post(const std::string& path, const httplib::Params& fields, const httplib::Headers& headers = {}) {
        return client().Post(path, headers, fields);
    }
    // Queues a stand-in scenario as MP3 into out/.
    json queue(const std::string& scenario, const std::string& format = "mp3") {
        const auto res = post("/queue", {{"url", "http://standin.test/" + scenario},
                                         {"save_path", portable::utf8(root_ / "out")},
                                         {"format", format},
                                         {"embed_art", "no"},
                                         {"quality", "720"}});
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        return json::parse(res->body);
    }
    json items() { return json::parse(client().Get("/queue")->body)["items"]; }
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& item : items()) out.push_back(item["state"]);
        return out;
    }
    json history() { return json::parse(client().Get("/history")->body)["entries"]; }
    // Reads /queue-stream on a thread of its own, handing each event's item
    // to `on_event` for as long as it answers true.
    std::future<httplib::Result> read_stream(std::function<bool(const json&)> on_event) {
        return std::async(std::launch::async, [this, on_event = std::move(on_event)] {
            std::string pending;
            return client().Get("/queue-stream", [&](const char* data, std::size_t size) {
                pending.append(data, size);
                bool more = true;
                for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                    const std::string event = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    if (event.starts_with("data: ")) more = on_event(json::parse(event.substr(6))) && more;
                }
                return more;
            });
        });
    }
    // Waits until every item has finished.
    [[nodiscard]] bool all_finished(std::chrono::milliseconds limit = 20s) {
        return eventually(
            [&] {
                for (const auto& item : items()) {
                    const std::string state = item["state"];
                    if (state != "done" && state != "failed" && state != "cancelled") return false;
                }
                return true;
            },
            limit);
    }
};

}  // namespace

TEST_F(QueueTest, LinksRunOneAfterAnotherInOrderAndEachIsRecorded) {
    const json first = queue("slow?seconds=0.5&title=First");
    const json second = queue("audio?title=Second");
    const json third = queue("audio?title=Third");
    EXPECT_EQ(first["position"], 0);
    EXPECT_EQ(second["position"], 1);
    EXPECT_EQ(third["position"], 2);
    // The same link with the same choices, while it waits: the same item.
    EXPECT_EQ(queue("audio?title=Second"), second);
    // Another choice is another download.
    EXPECT_NE(queue("audio?title=Second", "mp4")["id"], second["id"]);
    ASSERT_EQ(items().size(), 4u);

    ASSERT_TRUE(all_finished()) << items().dump();
    const json list = items();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]["state"], "done") << list[i].dump();
        EXPECT_EQ(list[i]["percent"], 100);
        EXPECT_EQ(list[i]["position"], i);
        EXPECT_TRUE(fs::is_regular_file(portable::utf8(list[i]["file"].get<std::string>())));
        EXPECT_EQ(list[i]["size"], 5);  // the stand-in writes "media"
        EXPECT_TRUE(list[i]["error"].is_null());
    }
    // The title comes from the lookup made when it was queued.
    EXPECT_EQ(list[1]["title"], "Second");
    EXPECT_EQ(list[1]["url"], "http://standin.test/audio?title=Second");
    EXPECT_EQ(list[1]["embed_art"], false);
    EXPECT_EQ(list[1]["save_path"], portable::utf8(root_ / "out"));

    // Newest first: they finished in the order they were queued.
    const json entries = history();
    ASSERT_EQ(entries.size(), 4u) << entries.dump();
    EXPECT_EQ(entries[3]["id"], first["id"]);
    EXPECT_EQ(entries[2]["id"], second["id"]);
    EXPECT_EQ(entries[1]["id"], third["id"]);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["outcome"], "done");
        EXPECT_EQ(entry["exists"], true);
    }
    // Downloads of kept information read no page (Linux: the Python stand-in
    // writes the information; the native one under Wine does not).
    if constexpr (!portable::on_windows) {
        const std::string log = read_file(root_ / "standin.log");
        EXPECT_NE(log.find("--load-info-json"), std::string::npos) << log;
        EXPECT_TRUE(fs::is_empty(root_ / "queue-info"));
    }
}

TEST_F(QueueTest, WrongInputAndForeignPagesAreRefused) {
    const httplib::Headers foreign = {{"Origin", "http://elsewhere.example"}};
    const struct {
        std::string path;
        httplib::Params fields;
        int status;
    } cases[] = {
        {"/queue", {{"url", " \t "}}, 400},
        {"/queue", {{"url", "?list=PL1"}}, 400},
        {"/queue/remove", {{"id", "nope"}}, 404},
        {"/queue/move", {{"id", "nope"}, {"position", "0"}}, 404},
        {"/queue/move", {{"id", "nope"}, {"position", "-1"}}, 400},
        {"/queue/move", {{"id", "nope"}, {"position", "x"}}, 400},
        {"/history/remove", {{"id", "nope"}}, 404},
        {"/playlist", {{"url", "  "}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.fields.begin()->second);
        const auto res = post(c.path, c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(json::parse(res->body)["error"].is_string()) << res->body;
        // Another site's page gets nowhere, whatever it sends.
        EXPECT_EQ(post(c.path, c.fields, foreign)->status, 403);
    }
    EXPECT_EQ(post("/queue", {{"url", "http://standin.test/audio"}}, foreign)->status, 403);
    EXPECT_EQ(client().Post("/history/clear", foreign, "", "text/plain")->status, 403);
    EXPECT_EQ(client().Get("/queue", foreign)->status, 403);
    EXPECT_EQ(client().Get("/history", foreign)->status, 403);
    EXPECT_EQ(client().Get("/queue-stream", foreign)->status, 403);
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(fs::exists(root_ / "standin.log"));  // nothing was run
}

TEST_F(QueueTest, ReorderRemoveAndCancelWhileItRuns) {
    fs::create_directories(root_ / "out");
    std::ofstream(root_ / "out" / "mine.txt") << "the user's";
    const json running = queue("partial?title=Long");
    // A failed assertion below must not wait out the stand-in's 300 s.
    struct CancelOnExit {
        int port;
        ~CancelOnExit() { httplib::Client("127.0.0.1", port).Post("/cancel", "", "text/plain"); }
    } cancel_on_exit{server_.port()};
    unsigned long standin = 0, child = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream pids(root_ / "standin.pids");
        return (pids >> standin >> child) && standin != 0 && child != 0;
    })) << "the stand-in never got going";
    const json a = queue("audio?title=A");
    const json b = queue("audio?title=B");
    const json c = queue("audio?title=C");

    // While the queue is busy, /submit refuses as it always did.
    const auto refused = post("/submit", {{"url", "http://standin.test/audio?title=D"}, {"format", "mp3"}});
    EXPECT_EQ(refused->body, orvane::download::error_fragment("Another download is already running."));

    // C to the front of the waiting ones; a place past the end is the end.
    auto moved = post("/queue/move", {{"id", c["id"]}, {"position", "0"}});
    EXPECT_EQ(json::parse(moved->body), (json{{"id", c["id"]}, {"position", 1}}));
    moved = post("/queue/move", {{"id", a["id"]}, {"position", "99"}});
    EXPECT_EQ(json::parse(moved->body)["position"], 3);
    EXPECT_EQ(post("/queue/move", {{"id", running["id"]}, {"position", "2"}})->status, 409);
    std::vector<std::string> order;
    for (const auto& item : items()) order.push_back(item["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{running["id"], c["id"], b["id"], a["id"]}));

    // A waiting one just goes.
    EXPECT_EQ(post("/queue/remove", {{"id", b["id"]}})->body, R"({"removed": true})");
    // The running one is cancelled as /cancel does: its process tree ends,
    // its work folder goes, and the next one starts.
    const auto partials = [&] {
        std::size_t found = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "out")) {
            found += entry.path().extension() == ".part";
        }
        return found;
    };
    EXPECT_EQ(partials(), 1u);
    EXPECT_EQ(post("/queue/remove", {{"id", running["id"]}})->status, 200);
    EXPECT_TRUE(eventually([&] { return !portable::process_running(standin) && !portable::process_running(child); },
                           5s))
        << "the stand-in or its child outlived the removal";
    ASSERT_TRUE(all_finished()) << items().dump();
    order.clear();
    for (const auto& item : items()) order.push_back(item["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{c["id"], a["id"]}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "out")) names.push_back(portable::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.mp3", "C.mp3", "mine.txt"}));

    const json entries = history();
    ASSERT_EQ(entries.size(), 3u) << entries.dump();
    EXPECT_EQ(entries[2]["id"], running["id"]);
    EXPECT_EQ(entries[2]["outcome"], "cancelled");
    EXPECT_EQ(entries[2]["exists"], false);
    EXPECT_EQ(entries[1]["id"], c["id"]);
    EXPECT_EQ(entries[0]["id"], a["id"]);

    // A finished one leaves the list; the history keeps it.
    EXPECT_EQ(post("/queue/remove", {{"id", c["id"]}})->status, 200);
    EXPECT_EQ(items().size(), 1u);
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(QueueTest, TheStreamSendsEachChangeAndHoldsBackPercentOnlyOnes) {
    // A reader that collects the events as they come, until told to stop.
    std::atomic<bool> enough{false};
    std::vector<json> events;
    std::mutex events_lock;
    auto reader = read_stream([&](const json& item) {
        const std::lock_guard hold(events_lock);
        events.push_back(item);
        return !enough.load();
    });
    const json burst = queue("burst");
    const json after = queue("audio?title=After");
    ASSERT_TRUE(all_finished()) << items().dump();
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard hold(events_lock);
        return !events.empty() && events.back()["id"] == after["id"] && events.back()["state"] == "done";
    })) << "the stream never told of the end";
    enough = true;
    // One more change, for the reader to see that it has had enough.
    post("/queue/remove", {{"id", after["id"]}});
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);

    const std::lock_guard hold(events_lock);
    std::vector<std::string> burst_states;
    std::size_t progress_only = 0;
    for (const auto& event : events) {
        if (event["id"] != burst["id"] || event.contains("removed")) continue;
        if (burst_states.empty() || burst_states.back() != event["state"]) {
            burst_states.push_back(event["state"]);
        } else {
            ++progress_only;
        }
    }
    EXPECT_EQ(burst_states, (std::vector<std::string>{"queued", "downloading", "processing", "done"}));
    // 200 reports in a moment: a few events, not one each.
    EXPECT_LT(progress_only, 10u);
    // The other item was queued before the burst ended, and started after it.
    std::size_t burst_done = 0, after_started = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].contains("removed")) continue;
        if (events[i]["id"] == burst["id"] && events[i]["state"] == "done") burst_done = i;
        if (events[i]["id"] == after["id"] && events[i]["state"] == "downloading" && !after_started) after_started = i;
    }
    EXPECT_LT(burst_done, after_started);
}

TEST_F(QueueTest, APercentHeldBackGoesOutOnceTheGapHasPassed) {
    // The last report before a pause must reach the page during the pause,
    // not only with the next change after it.
    std::atomic<bool> seen{false};
    std::atomic<bool> enough{false};
    auto reader = read_stream([&](const json& item) {
        if (item.value("state", "") == "downloading" && item.value("percent", 0.0) >= 60.0) seen = true;
        return !enough.load();
    });
    const json halted = queue("halt?seconds=3");
    ASSERT_TRUE(all_finished()) << items().dump();
    enough = true;
    // One more change, for the reader to see that it has had enough.
    post("/queue/remove", {{"id", halted["id"]}});
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(seen) << "the 60 % report was held back until the download ended";
}

TEST_F(QueueTest, HistoryEntriesGoWithoutTouchingTheirFiles) {
    queue("audio?title=Kept");
    queue("audio?title=Moved");
    ASSERT_TRUE(all_finished());
    json entries = history();
    ASSERT_EQ(entries.size(), 2u);
    const fs::path moved = portable::utf8(entries[0]["file"].get<std::string>());
    fs::rename(moved, root_ / "elsewhere.mp3");
    entries = history();
    EXPECT_EQ(entries[0]["exists"], false);
    EXPECT_EQ(entries[1]["exists"], true);
    EXPECT_EQ(entries[1]["title"], "Kept");
    EXPECT_EQ(entries[1]["format"], "mp3");
    EXPECT_EQ(entries[1]["quality"], "720");
    EXPECT_GT(entries[1]["finished"].get<std::int64_t>(), 1700000000);

    EXPECT_EQ(post("/history/remove", {{"id", entries[1]["id"]}})->status, 200);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(fs::exists(root_ / "out" / "Kept.mp3"));
    EXPECT_EQ(client().Post("/history/clear", "", "text/plain")->body, R"({"cleared": true})");
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(fs::exists(root_ / "elsewhere.mp3"));
    EXPECT_EQ(json::parse(read_file(root_ / "history.json")), (json{{"entries", json::array()}}));
}

TEST_F(QueueTest, PlaylistListsItsEntries) {
    const auto res = post("/playlist", {{"url", "http://standin.test/playlist?title=Mix&count=2"}});
    ASSERT_TRUE(res);
    if constexpr (portable::on_windows) GTEST_SKIP() << "the native stand-in lists no playlist";
    EXPECT_EQ(res->body, R"({"playlist": true, "title": "Mix", "entries": [)"
                         R"({"url": "http://standin.test/audio?title=Entry0", "title": "Entry 0", "duration": 60.0, "available": true}, )"
                         R"({"url": "http://standin.test/audio?title=Entry1", "title": "Entry 1", "duration": 61.0, "available": true}]})");
    const auto single = post("/playlist", {{"url", "http://standin.test/audio?title=One"}});
    EXPECT_EQ(single->body, R"({"playlist": false, "title": "One", "entries": []})");
}

namespace {

// A working folder that holds a queue.json from an earlier run; %OUT% in
// it stands for the test's out/ folder.
class QueueRestartTest : public QueueTest {
protected:
    virtual std::string saved_queue() const = 0;
    void prepare_folder() override {
        std::string saved = saved_queue();
        const std::string out = json(portable::utf8(root_ / "out")).dump();
        for (std::size_t at; (at = saved.find("%OUT%")) != std::string::npos;) saved.replace(at, 5, out);
        std::ofstream(root_ / "queue.json", std::ios::binary) << saved;
    }
};

class SavedQueue : public QueueRestartTest {
    void prepare_folder() override {
        QueueRestartTest::prepare_folder();
        // What the killed run left of the interrupted download.
        const fs::path left = root_ / "out" / (".orvane-download-" + std::string(24, 'a'));
        fs::create_directories(left);
        std::ofstream(left / "orvane.lock", std::ios::binary) << "Orvane download folder\n";
        std::ofstream(left / "temp_raw_audio.m4a.part") << "partial";
    }
    std::string saved_queue() const override {
        return R"({"items": [)"
               // One of a large playlist: it keeps its pauses.
               R"({"id": "aaaa", "url": "http://standin.test/audio?title=Waiting", "title": "Waiting", "format": "mp3", "quality": "720", "embed_art": "no", "save_path": %OUT%, "state": "queued", "playlist_items": 50},)"
               R"({"id": "bbbb", "url": "http://standin.test/audio?title=Interrupted", "title": "Interrupted", "format": "mp3", "quality": "720", "embed_art": "no", "save_path": %OUT%, "state": "converting"},)"
               // The same download twice (a file edited by hand): it runs once.
               R"({"id": "cccc", "url": "http://standin.test/audio?title=Waiting", "title": "Waiting", "format": "mp3", "quality": "720", "embed_art": "no", "save_path": %OUT%, "state": "queued"}]})";
    }
};

class CorruptQueue : public QueueRestartTest {
    std::string saved_queue() const override { return R"({"items": [{"id": "cut short", )"; }
};

}  // namespace

TEST_F(SavedQueue, TheInterruptedDownloadStartsOverFirst) {
    ASSERT_TRUE(all_finished()) << items().dump();
    const json entries = history();
    ASSERT_EQ(entries.size(), 2u) << entries.dump();
    EXPECT_EQ(entries[1]["id"], "bbbb");
    EXPECT_EQ(entries[0]["id"], "aaaa");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "out")) names.push_back(portable::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    // The killed run's work folder is gone.
    EXPECT_EQ(names, (std::vector<std::string>{"Interrupted.mp3", "Waiting.mp3"}));
    // "Be gentle" is on: only the playlist's item pauses between its requests.
    std::ifstream log(root_ / "standin.log");
    int downloads = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("--progress-template") == std::string::npos) continue;
        ++downloads;
        const bool playlists = line.find("aaaa") != std::string::npos || line.find("title=Waiting") != std::string::npos;
        EXPECT_EQ(line.find("--sleep-requests") != std::string::npos, playlists) << line;
    }
    EXPECT_EQ(downloads, 2);
    // Nothing unfinished is left to save.
    EXPECT_EQ(json::parse(read_file(root_ / "queue.json")), (json{{"items", json::array()}}));
    EXPECT_TRUE(json::parse(client().Get("/queue")->body)["notice"].is_null());
}

TEST_F(CorruptQueue, IsSetAsideWithANotice) {
    const json answer = json::parse(client().Get("/queue")->body);
    EXPECT_TRUE(answer["items"].empty());
    ASSERT_TRUE(answer["notice"].is_string());
    EXPECT_NE(answer["notice"].get<std::string>().find("queue.json.bad"), std::string::npos);
    EXPECT_EQ(read_file(root_ / "queue.json.bad"), R"({"items": [{"id": "cut short", )");
    // The queue goes on as new.
    queue("audio?title=Fresh");
    ASSERT_TRUE(all_finished());
    EXPECT_TRUE(fs::exists(root_ / "out" / "Fresh.mp3"));
}

TEST_F(QueueTest, ACancelWhileASubmitArrivesAndTheWayOut) {
    const auto cancel = [&] { return client().Post("/cancel", "", "text/plain")->body; };
    const httplib::Params audio = {{"url", "http://standin.test/audio?title=Once"},
                                   {"save_path", portable::utf8(root_ / "out")},
                                   {"format", "mp3"}};
    {
        // As the server holds it from a /submit's head to its answer.
        const auto arriving = queue_.arriving();
        EXPECT_EQ(cancel(), R"({"cancelled": true})");  // counts before the download begins
        EXPECT_EQ(post("/submit", audio)->body, orvane::download::error_fragment("The download was cancelled."));
    }
    EXPECT_FALSE(fs::exists(root_ / "standin.log"));  // it never started
    {
        // A request that arrived and went without a download takes its
        // cancel along: the next download is not touched by it.
        const auto arriving = queue_.arriving();
        EXPECT_EQ(cancel(), R"({"cancelled": true})");
    }
    EXPECT_EQ(cancel(), R"({"cancelled": false})");
    EXPECT_NE(post("/submit", audio)->body.find("Saved file to"), std::string::npos);
    EXPECT_EQ(queue_.cancellations(), 2u);

    // The way out: the running download is stopped and waited for, nothing
    // else starts, and both stay queued for the next start, in order.
    const json running = queue("partial?title=Long");
    const json waiting = queue("audio?title=Later");
    unsigned long standin = 0, child = 0;
    ASSERT_TRUE(eventually([&] {
        std::ifstream pids(root_ / "standin.pids");
        return (pids >> standin >> child) && standin != 0 && child != 0;
    })) << "the stand-in never got going";
    queue_.close_and_wait(10s);
    EXPECT_TRUE(eventually([&] { return !portable::process_running(standin) && !portable::process_running(child); },
                           2s));
    EXPECT_EQ(states(), (std::vector<std::string>{"done", "queued", "queued"}));
    std::vector<std::string> saved;
    const json file = json::parse(read_file(root_ / "queue.json"));
    for (const auto& item : file["items"]) saved.push_back(item["id"]);
    EXPECT_EQ(saved, (std::vector<std::string>{running["id"], waiting["id"]})) << read_file(root_ / "queue.json");
    EXPECT_EQ(history().size(), 1u);  // only the one that was saved
    for (const auto& entry : fs::directory_iterator(root_ / "out")) {
        EXPECT_EQ(portable::utf8(entry.path().filename()), "Once.mp3");  // no work folder left
    }
    EXPECT_EQ(post("/submit", audio)->body, orvane::download::error_fragment("Another download is already running."));
}

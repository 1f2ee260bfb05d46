// The download choices through POST /queue and /submit: refused in plain
// words, carried to yt-dlp, echoed in the item, kept in queue.json and in
// the history (with the cover choice), with the stand-ins for yt-dlp and FFmpeg.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "in_process_server.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class ChoicesRouteTest : public InProcessServerTest {
protected:
    ChoicesRouteTest() : InProcessServerTest("orvane-choices-") {}

    httplib::Params form(const std::string& scenario, const httplib::Params& choices) {
        httplib::Params fields = {{"url", "http://standin.test/" + scenario},
                                  {"save_path", portable::utf8(root_ / "out")},
                                  {"format", "mp3"},
                                  {"embed_art", "no"},
                                  {"quality", "720"}};
        for (const auto& [key, value] : choices) {
            // Params is a multimap, so emplace alone would leave the default beside the new value
            // and send the field twice. A key repeated in the choices keeps its last value.
            fields.erase(key);
            fields.emplace(key, value);
        }
        return fields;
    }
    json items() { return json::parse(client().Get("/queue")->body)["items"]; }
    json history() { return json::parse(client().Get("/history")->body)["entries"]; }
    // The arguments of the stand-in's runs that downloaded.
    std::vector<std::vector<std::string>> downloads() {
        std::vector<std::vector<std::string>> runs;
        std::ifstream log(root_ / "standin.log");
        // A log that does not exist ends the loop at once, so a test where nothing ran gets an
        // empty list.
        for (std::string line; std::getline(log, line);) {
            // The native stand-in of Windows logs {"command_line", "args"}.
            const json logged = json::parse(line);
            const auto args = (logged.is_object() ? logged["args"] : logged).get<std::vector<std::string>>();
            // Runs without this flag, such as lookups, are left out; the indexes the tests use
            // count downloads alone.
            if (std::find(args.begin(), args.end(), "--progress-template") != args.end()) runs.push_back(args);
        }
        return runs;
    }
};

bool has_pair(const std::vector<std::string>& args, const std::string& flag, const std::string& value) {
    // The bound is i + 1 < size, not i < size - 1: with no arguments the unsigned subtraction
    // would wrap round and the loop would read past the end.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag && args[i + 1] == value) return true;
    }
    return false;
}

}  // namespace

TEST_F(ChoicesRouteTest, ValuesOutsideTheChoicesAreRefusedInPlainWords) {
    struct Refused {
        httplib::Params choices;
        const char* words;
    };
    // Each row breaks one rule on top of form()'s valid defaults. The subtitles row relies on the
    // default format being mp3, and the section row asks for 120 to 60 seconds.
    const Refused refused[] = {
        {{{"name_template", "%(title)s.%(ext)s"}}, "\"%(\" is not allowed"},
        {{{"name_template", "{title}..{id}"}}, "\"..\""},
        {{{"name_template", "{title}\\{id}"}}, "cannot hold"},
        {{{"name_template", "{title} {duration}"}}, "{duration} is not a field"},
        {{{"subtitles", "en"}, {"subtitle_mode", "embed"}}, "only in an MP4"},
        {{{"section_start", "2:00"}, {"section_end", "1:00"}}, "after its start"},
        {{{"mp3_bitrate", "64"}}, "128, 192, 256 or 320"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.words);
        const auto res = client().Post("/queue", form("audio?title=No", c.choices));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(json::parse(res->body)["error"].get<std::string>().find(c.words), std::string::npos) << res->body;
        // /submit answers with its error card, and starts nothing either.
        const auto submitted = client().Post("/submit", form("audio?title=No", c.choices));
        ASSERT_TRUE(submitted);
        EXPECT_NE(submitted->body.find("Error:"), std::string::npos) << submitted->body;
    }
    // Checked once after the loop, so it covers both routes for every row: a single accepted
    // request would leave an item or a logged run.
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(downloads().empty());
}

TEST_F(ChoicesRouteTest, ChoicesReachYtdlpTheItemTheQueueFileAndTheHistory) {
    const httplib::Params choices = {{"mp3_bitrate", "320"},
                                     {"sponsorblock", "remove"},
                                     {"sponsorblock_categories", "sponsor,outro"},
                                     {"section_start", "0:05"},
                                     {"section_end", "1:00"},
                                     {"name_template", "{title} ({uploader})"},
                                     {"playlist_folder", "yes"},
                                     {"playlist_title", "Road/Trip: Mix"}};
    const auto res = client().Post("/queue", form("slow?seconds=1&title=Song", choices));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = json::parse(res->body)["id"];
    // The same link with other choices is another download.
    const auto other = client().Post("/queue", form("slow?seconds=1&title=Song", {{"mp3_bitrate", "128"}}));
    EXPECT_NE(json::parse(other->body)["id"], id);

    // While it waits or runs, queue.json keeps every choice, so a restart repeats them.
    const json saved = json::parse(read_file(root_ / "queue.json"))["items"][0];
    // This copy is taken while the items are unfinished and serves again below, as the values the
    // history entry must match.
    const json echoed = items()[0];
    for (const char* key : {"mp3_bitrate", "sponsorblock", "sponsorblock_categories", "section_start", "section_end",
                            "name_template", "playlist_folder", "playlist_title"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(saved[key], echoed[key]);
    }
    // The loop above proves only that the file and the route agree; these lines pin the values
    // themselves. The last two were never sent, so they show what an omitted choice reads as.
    EXPECT_EQ(echoed["mp3_bitrate"], "320");
    EXPECT_EQ(echoed["sponsorblock_categories"], "sponsor,outro");
    EXPECT_EQ(echoed["exact_cuts"], "no");
    EXPECT_EQ(echoed["subtitles"], "");

    ASSERT_TRUE(eventually(
        [&] {
            const json list = items();
            // The size is tested first because indexing a const array past its end is undefined.
            return list.size() == 2 && list[0]["state"] == "done" && list[1]["state"] == "done";
        },
        30s))
        << items().dump();
    const auto runs = downloads();
    // Exactly one download for each item; runs follow the order of the log, so runs[0] is expected
    // to be the first item's.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(has_pair(runs[0], "--audio-quality", "320"));
    EXPECT_TRUE(has_pair(runs[0], "--sponsorblock-remove", "sponsor,outro"));
    // 0:05 and 1:00 arrive as seconds, 5 and 60.
    EXPECT_TRUE(has_pair(runs[0], "--download-sections", "*5-60"));
    EXPECT_TRUE(has_pair(runs[1], "--audio-quality", "128"));
    // The first item's choices must not leak into the second's run.
    EXPECT_FALSE(has_pair(runs[1], "--sponsorblock-remove", "sponsor,outro"));

    // The name from the template, in the playlist's folder; no uploader, no brackets.
    const json done = items()[0];
    // The slash and the colon in "Road/Trip: Mix" each become an underscore, so the title makes
    // one folder, not two levels.
    EXPECT_EQ(fs::path(portable::utf8(done["file"].get<std::string>())), root_ / "out" / "Road_Trip_ Mix" / "Song.mp3");

    const json entries = history();
    ASSERT_EQ(entries.size(), 2u);
    // The first item is expected at index 1, behind the one that finished after it.
    const json& entry = entries[1];
    EXPECT_EQ(entry["id"], id);
    // "Download again" repeats the cover choice too, not a cover the user declined.
    EXPECT_EQ(entry["embed_art"], false);
    for (const char* key : {"mp3_bitrate", "sponsorblock", "sponsorblock_categories", "section_start", "section_end",
                            "name_template", "playlist_folder", "playlist_title", "subtitles", "subtitle_mode"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(entry[key], echoed[key]);
    }
    // And after a restart, from history.json.
    queue_.history().load(root_);
    // The whole entry is compared, so a field lost on the way through the file fails here. `entry`
    // belongs to the JSON parsed earlier, which the reload does not touch.
    EXPECT_EQ(history()[1], entry);
}

/*
 * Checks the steps around a download without starting yt-dlp or FFmpeg: links and titles are
 * cleaned, plans become exact argument lists, yt-dlp's JSON becomes playlist entries, and titles
 * become file names within given limits. The rest deals with state. A job settles whether a cancel
 * or the end came first, and a work folder is created inside the destination, filled, and then
 * discarded or kept for the user, with finished files moved out before that. The folder tests use
 * real folders below a random root and call create() before they put anything into a work folder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/jobs/job.h"
#include "download/jobs/replies.h"
#include "download/jobs/submit.h"
#include "download/jobs/work_folder.h"
#include "download/mp4/ffmpeg_arguments.h"
#include "download/ytdlp/lookup.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/paths.h"
#include "support/portable.h"

using namespace orvane::download;

// Everything from the first list parameter on is dropped, whether ? or & introduces it, and so
// &index=2 goes along with &list=PL1. In "w?v=a&list=1?list=2" the cut is at the earlier of the
// two. Trimming covers Unicode spaces such as U+00A0 and U+3000, and a link with nothing left
// comes back empty.
TEST(MediaUrl, TrimsAndCutsPlaylists) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"  https://y.test/watch?v=abc  ", "https://y.test/watch?v=abc"},
        {"https://y.test/watch?v=abc&list=PL1&index=2", "https://y.test/watch?v=abc"},
        {"https://y.test/playlist?list=PL1", "https://y.test/playlist"},
        {"https://y.test/w?v=a&list=1?list=2", "https://y.test/w?v=a"},
        {"https://y.test/w?list=1&list=2", "https://y.test/w"},
        {"\u00a0\u3000 ", ""},
        {"?list=abc", ""},
        {"--exec=touch x", "--exec=touch x"},  // kept as it is; it goes after "--"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_media_url(c.input), c.expected);
    }
}

TEST(Title, CleaningAndTextForm) {
    EXPECT_EQ(clean_title("Intro: A/B test?"), "Intro_ A_B test_");
    EXPECT_EQ(clean_title(R"(a\b*c"d<e>f|g)"), "a_b_c_d_e_f_g");
    EXPECT_EQ(clean_title(" .é\n😀. "), " .é\n😀. ");  // nothing else changes

    // Values that are not strings take the form Python gives them, such as "None" and "True". A
    // list yields its first element, but an empty list has none and is written as "[]". A missing
    // title gets the fallback name, whereas a null one does not.
    const struct {
        const char* item;
        const char* expected;
    } cases[] = {
        {R"({"title": "Clip"})", "Clip"},
        {R"({"filepath": "/x.mp3"})", "Converted_Video"},
        {R"({"title": ["First", "Second"]})", "First"},
        {R"({"title": [7]})", "7"},
        {R"({"title": []})", "[]"},
        {R"({"title": 42})", "42"},
        {R"({"title": 2.5})", "2.5"},
        {R"({"title": null})", "None"},
        {R"({"title": true})", "True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(title_text(nlohmann::json::parse(c.item)), c.expected);
    }
}

// The fragments are compared character by character, so a change to the markup has to be made here
// as well. The name and the path are escaped separately: the path sits in a quoted attribute,
// where a bare quote would end the value early. The form posts into the hidden iframe, which keeps
// the page in place.
TEST(Replies, ExactFragments) {
    EXPECT_EQ(result_fragment("Tom & Jerry's.mp3", "/d/Tom & Jerry's.mp3"),
              "<p style=\"font-size:14px;color:var(--text-label);margin-top:0;\">Saved file to: "
              "<b>Tom &amp; Jerry&#39;s.mp3</b></p><form action=\"/open-folder\" method=\"POST\" "
              "target=\"hidden_iframe\" style=\"display:inline;\"><input type=\"hidden\" "
              "name=\"file_path\" value=\"/d/Tom &amp; Jerry&#39;s.mp3\"><button type=\"submit\" "
              "style=\"padding:10px 22px;background-color:#27ae60;font-family:'Montserrat',"
              "sans-serif;\">Open Folder</button></form><br><br><a href=\"/\" "
              "style=\"font-size:13px;color:#3498db;text-decoration:none;font-weight:600;\">"
              "Convert Another</a><iframe name=\"hidden_iframe\" style=\"display:none;\"></iframe>");
    // The message is shown as text, so markup inside it must come out as entities and not as
    // elements.
    EXPECT_EQ(error_fragment("<bad> \"url\""),
              "<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>&lt;bad&gt; "
              "&#34;url&#34;</code><br><br><a href=\"/\">Try Again</a>");
}

// The whole list is compared, so the order counts too. Each expected list is put together from
// shared parts, with the optional pieces at fixed places: the FFmpeg folder and the runtime before
// the common tail, the cookies after it, and the link last behind "--".
TEST(Arguments, ThreeModes) {
    // The head makes yt-dlp's output readable by a program: UTF-8, no colours, one progress report
    // per line, and a prefix that tells these reports from other output. --ignore-config keeps the
    // user's own yt-dlp settings from changing any of this.
    const std::vector<std::string> common_head = {
        "--ignore-config", "--encoding", "utf-8", "--no-colors", "-q", "--progress", "--newline",
        "--progress-template", "download:[orvane-progress]%(progress)j",
    };
    // The live status is printed at the pre_process stage, and the item's path at after_move, once
    // the file has its final name. The filter turns down a stream that is live.
    const std::vector<std::string> common_tail = {
        "-i", "--socket-timeout", "10", "--no-playlist",
        "--print", "pre_process:[orvane-live-status]%(live_status)s", "--match-filters", "!is_live",
        "--print", "after_move:[orvane-item]%(.{title,filepath})j", "--no-mtime",
    };
    // Both patterns need at least one character, so a missing uploader or date, which the template
    // turns into empty text, sets no tag. The lazy group lets the optional ending match: "Name -
    // Topic" becomes "Name".
    const std::vector<std::string> tags = {"--embed-metadata", "--parse-metadata",
                                           "%(uploader|)s:^(?P<meta_artist>.+?)(?: - Topic)?$",
                                           "--parse-metadata", "%(upload_date>%Y-%m-%d|)s:^(?P<meta_date>.+)$"};
    // Copies the parts one after another into a single list. The shared parts stay unchanged for
    // the next case.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    struct Case {
        const char* name;
        DownloadPlan plan;
        std::vector<std::string> expected;
    };
    // The percent sign in the folder has to be doubled in the output template, where a single one
    // would start a field. The expected filter crops the cover to a square with the shorter side,
    // so 1280x720 becomes 720x720; its commas are escaped because a bare comma would separate two
    // filters.
    DownloadPlan audio_art{"https://y.test/w?v=1", "/music/100% hits", true, true, "720", std::nullopt, std::nullopt,
                           {}, std::nullopt};
    // The link "-x" is also a yt-dlp option. Behind "--" it is read as a link, so it cannot be
    // mistaken for one.
    DownloadPlan audio_plain{"-x", "/music", true, false, "720", std::filesystem::path("/opt/orvane"),
                             std::nullopt, {"--cookies", "/tmp/jar.txt"}, std::nullopt};
    // The fourth value asks for a cover, but the third makes this a video, so the expected list
    // has no --embed-thumbnail.
    DownloadPlan video{"https://y.test/w?v=1", "/videos", false, true, "1080", std::nullopt,
                       "node:/usr/bin/node", {"--cookies-from-browser", "firefox"}, std::nullopt};
    // "best" leaves the number out of the sort: "res" instead of "res:1080". The folder already
    // ends in a separator, and no second one may be added.
    DownloadPlan best{"https://y.test/w?v=1", "/videos/", false, false, "best", std::nullopt, std::nullopt, {},
                      std::nullopt};
    // Kept information replaces the link: yt-dlp reads no page.
    DownloadPlan kept{"https://y.test/w?v=1", "/music", true, false, "720", std::nullopt, std::nullopt, {},
                      std::filesystem::path("/state/queue-info/ab12.info.json")};
    // The template's own separator is the platform's; a folder's trailing one is kept.
    const std::string sep = portable::on_windows ? "\\" : "/";
    const Case cases[] = {
        {"audio with cover", audio_art,
         join({common_head, common_tail,
               {"-o", "/music/100%% hits" + sep + "temp_raw_audio.%(ext)s", "-f", "bestaudio/best", "-x",
                "--audio-format", "mp3", "--audio-quality", "192"},
               tags,
               {"--embed-thumbnail", "--ppa",
                R"arg(EmbedThumbnail+ffmpeg_o:-c:v mjpeg -q:v 2 -vf "crop=min(iw\,ih):min(iw\,ih)")arg", "--",
                "https://y.test/w?v=1"}})},
        {"audio, tool folder FFmpeg, URL like an option", audio_plain,
         join({common_head, {"--ffmpeg-location", "/opt/orvane"}, common_tail, {"--cookies", "/tmp/jar.txt"},
               {"-o", "/music" + sep + "temp_raw_audio.%(ext)s", "-f", "bestaudio/best", "-x", "--audio-format",
                "mp3", "--audio-quality", "192"},
               tags, {"--", "-x"}})},
        {"video at 1080, cover ignored, another runtime", video,
         join({common_head, {"--js-runtimes", "node:/usr/bin/node"}, common_tail,
               {"--cookies-from-browser", "firefox"},
               {"-o", "/videos" + sep + "temp_raw_master.%(ext)s", "--merge-output-format", "mp4/mkv", "--ppa",
                "Merger+ffmpeg_o:-movflags +faststart", "-f", "bestvideo+bestaudio/best", "-S",
                "res:1080,vcodec:h264,acodec:aac"},
               tags, {"--", "https://y.test/w?v=1"}})},
        {"best video", best,
         join({common_head, common_tail,
               {"-o", "/videos/temp_raw_master.%(ext)s", "--merge-output-format", "mp4/mkv", "--ppa",
                "Merger+ffmpeg_o:-movflags +faststart", "-f", "bestvideo+bestaudio/best", "-S",
                "res,vcodec:h264,acodec:aac"},
               tags, {"--", "https://y.test/w?v=1"}})},
        {"audio from kept information", kept,
         join({common_head, common_tail,
               {"-o", "/music" + sep + "temp_raw_audio.%(ext)s", "-f", "bestaudio/best", "-x", "--audio-format",
                "mp3", "--audio-quality", "192"},
               tags,
               {"--load-info-json",
                orvane::platform::path_to_utf8(std::filesystem::path("/state/queue-info/ab12.info.json"))}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With kept information the list ends in --load-info-json and its file, without "--" and
        // without the link.
        EXPECT_EQ(download_arguments(c.plan), c.expected);
    }

    // A preview asks for the title and thumbnail and nothing else. The fields are printed as one
    // JSON object behind the same [orvane-item] prefix that a download uses.
    EXPECT_EQ(preview_arguments("https://y.test/w?v=1", std::nullopt),
              (std::vector<std::string>{"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                        "--no-playlist", "-O", "[orvane-item]%(.{title,thumbnail})j", "--",
                                        "https://y.test/w?v=1"}));
    // Printing with -O alone would make yt-dlp simulate and write nothing. --no-simulate lets it
    // write the information file, and --skip-download still keeps the media from being fetched.
    // The name is an output template as well, so "50% off" has to become "50%% off".
    EXPECT_EQ(lookup_arguments("-x", "/state/queue-info/50% off", std::nullopt, std::nullopt, {"--cookies", "/c.txt"}),
              (std::vector<std::string>{"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                        "--no-playlist", "--socket-timeout", "10", "--cookies", "/c.txt",
                                        "--skip-download", "--no-simulate", "--write-info-json",
                                        "-o", "infojson:" + orvane::platform::path_to_utf8(std::filesystem::path("/state/queue-info/50%% off")),
                                        "-O", "[orvane-item]%(.{title,thumbnail,duration})j", "--", "-x"}));
    // Cookies go in front of -O and so ahead of "--"; behind it they would be read as links.
    EXPECT_EQ(preview_arguments("https://y.test/w?v=1", std::nullopt, std::nullopt,
                                {"--cookies-from-browser", "brave"}),
              (std::vector<std::string>{"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                        "--no-playlist", "--cookies-from-browser", "brave", "-O",
                                        "[orvane-item]%(.{title,thumbnail})j", "--", "https://y.test/w?v=1"}));
    // yt-dlp picks YouTube's player clients and the User-Agent itself: no
    // site settings and no header of ours, in any mode.
    std::vector<std::vector<std::string>> every_mode = {preview_arguments("https://y.test/w?v=1", std::nullopt),
                                                        lookup_arguments("https://y.test/w?v=1", "/s/x", std::nullopt),
                                                        playlist_arguments("https://y.test/l?list=1")};
    // Adds the cases above, so a new case in that table is covered by the search below without
    // further work.
    for (const Case& c : cases) every_mode.push_back(download_arguments(c.plan));
    for (const auto& args : every_mode) {
        for (const std::string& arg : args) {
            for (const char* gone : {"--extractor-args", "player_skip", "player_client", "--add-header",
                                     "User-Agent", "--user-agent"}) {
                // Searches inside each argument, so a setting joined to its value with an equals
                // sign would be found too.
                EXPECT_EQ(arg.find(gone), std::string::npos) << arg;
            }
        }
    }
    // The output comes last, since FFmpeg applies the options in front of a file to that file. -y
    // overwrites an existing output without asking, which would otherwise wait for an answer.
    EXPECT_EQ(reencode_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4"),
              (std::vector<std::string>{"-y", "-i", "/v/temp_raw_master.mkv", "-c:v", "libx264", "-profile:v",
                                        "high", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-crf",
                                        "18", "/v/Clip.mp4"}));
    // The third argument adds the conversion from HDR to SDR. The picture goes to linear light in
    // floating point, because tone mapping needs linear values, then to BT.709 primaries, through
    // the tone curve, and back to the BT.709 transfer in limited range. The colour options then
    // mark the output as BT.709, so that a player does not take it for HDR.
    EXPECT_EQ(reencode_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4", true),
              (std::vector<std::string>{
                  "-y", "-i", "/v/temp_raw_master.mkv", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt",
                  "yuv420p", "-vf",
                  "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                  "zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
                  "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac",
                  "-b:a", "192k", "-crf", "18", "/v/Clip.mp4"}));
    // The capital V selects video that is no attached picture, so a cover listed first is not
    // copied as the film. The question mark makes the sound optional; without it a silent source
    // would make FFmpeg fail.
    EXPECT_EQ(stream_copy_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4"),
              (std::vector<std::string>{"-y", "-i", "/v/temp_raw_master.mkv", "-map", "0:V:0", "-map",
                                        "0:a:0?", "-c", "copy", "-movflags", "+faststart", "/v/Clip.mp4"}));
    // Only "best" exactly lifts the limit; any other value goes in unchanged.
    EXPECT_EQ(video_format_sort("Best"), "res:Best,vcodec:h264,acodec:aac");
}

// cancel() and finish() compete for one outcome, and the first to arrive wins. Both return whether
// the caller got its way, so the result of finish() has to be checked before a download is treated
// as complete.
TEST(DownloadJob, ACancelCountsOnlyBeforeItsEnd) {
    using orvane::download::DownloadJob;
    {
        DownloadJob job;
        EXPECT_FALSE(job.stop().stop_requested());
        EXPECT_TRUE(job.cancel());
        // The stop is requested as soon as cancel() returns, without waiting for finish().
        EXPECT_TRUE(job.stop().stop_requested());
        EXPECT_TRUE(job.cancel());  // a second one is harmless
        EXPECT_FALSE(job.finish());  // so it ends as cancelled
    }
    {
        DownloadJob job;
        EXPECT_FALSE(job.stop().stop_requested());  // each download has a stop of its own
        EXPECT_TRUE(job.finish());
        // The refused cancel must not request a stop either, as the next check shows: the job has
        // already ended as complete.
        EXPECT_FALSE(job.cancel());  // past the point of no return
        EXPECT_FALSE(job.stop().stop_requested());
    }
}

namespace fs = std::filesystem;

// Lists one level of a folder, hidden names and subfolders included. Sorting is needed because
// directory_iterator gives no fixed order, and the callers compare whole lists.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(portable::utf8(entry.path().filename()));
    std::sort(found.begin(), found.end());
    return found;
}

// Each block has a destination of its own below one root, so what one leaves behind cannot affect
// the next. An empty optional from create() means success.
TEST(WorkFolder, WhatItMadeGoesAndNothingElse) {
    const fs::path root = fs::temp_directory_path() / ("orvane-work-folder-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    {
        SCOPED_TRACE("a destination two levels deep that did not exist");
        WorkFolder files(root / "new" / "music");
        ASSERT_EQ(files.create(), std::nullopt);
        // The work folder lies directly inside the destination, and not in the system's temporary
        // folder.
        EXPECT_EQ(files.path().parent_path(), root / "new" / "music");
        EXPECT_TRUE(fs::is_directory(files.path()));
        std::ofstream(files.path() / "Song.m4a.part") << "partial";
        EXPECT_TRUE(files.discard());
        // Both levels that create() had to make are gone again, along with the partial file. The
        // root was there before and stays.
        EXPECT_FALSE(fs::exists(root / "new"));
    }
    {
        SCOPED_TRACE("an existing destination, and a file put beside the work folder meanwhile");
        fs::create_directories(root / "old");
        std::ofstream(root / "old" / "Song.mp3") << "an earlier song";
        WorkFolder files(root / "old");
        ASSERT_EQ(files.create(), std::nullopt);
        // The same name as the earlier song, but inside the work folder, so nothing is overwritten
        // and discarding it cannot touch the original.
        std::ofstream(files.path() / "Song.mp3") << "this download's";
        std::ofstream(root / "old" / "other.txt") << "written by another program";
        EXPECT_TRUE(files.discard());
        EXPECT_EQ(names(root / "old"), (std::vector<std::string>{"Song.mp3", "other.txt"}));
    }
    {
        SCOPED_TRACE("a new destination that got another file meanwhile");
        WorkFolder files(root / "made" / "here");
        ASSERT_EQ(files.create(), std::nullopt);
        std::ofstream(root / "made" / "here" / "other.txt") << "written by another program";
        EXPECT_TRUE(files.discard());
        // The folder was made by create(), but it is no longer empty. Removing it would take the
        // other program's file along, so just the work folder goes.
        EXPECT_EQ(names(root / "made" / "here"), (std::vector<std::string>{"other.txt"}));
    }
    {
        SCOPED_TRACE("moved out under free names, never over the user's files, and kept for the user");
        fs::create_directories(root / "kept");
        std::ofstream(root / "kept" / "A.mp3") << "the user's own";
        std::ofstream(root / "kept" / "A (1).mp3") << "the user's second";
        WorkFolder files(root / "kept");
        ASSERT_EQ(files.create(), std::nullopt);
        std::ofstream(files.path() / "a.mp3") << "done";
        std::ofstream(files.path() / "b.mp3") << "done too";
        // "A.mp3" and "A (1).mp3" are taken, so the first free number is 2. In the next line
        // "B.mp3" is free and gets no number.
        EXPECT_EQ(files.move_out(files.path() / "a.mp3", "A", ".mp3").path, root / "kept" / "A (2).mp3");
        EXPECT_EQ(files.move_out(files.path() / "b.mp3", "B", ".mp3").path, root / "kept" / "B.mp3");
        // A failed move is reported in the result: the path is empty and the error is not.
        const PlacedFile missing = files.move_out(files.path() / "missing.mp3", "C", ".mp3");
        EXPECT_TRUE(missing.path.empty());
        EXPECT_FALSE(missing.error.empty());
        std::ofstream(files.path() / "c.mkv") << "to keep";
        const fs::path kept = files.keep_for_the_user();
        EXPECT_EQ(kept, root / "kept" / "Orvane kept download");
        // Once the folder has been kept, discard() has nothing to remove and returns false. A
        // clean-up that runs afterwards therefore cannot delete what the user was given.
        EXPECT_FALSE(files.discard());
        EXPECT_EQ(names(kept), (std::vector<std::string>{"c.mkv"}));  // no lock: no sweep takes it
        WorkFolder::sweep_stale(root / "kept");
        // A space sorts before a dot, which puts the numbered names ahead of "A.mp3".
        EXPECT_EQ(names(root / "kept"), (std::vector<std::string>{"A (1).mp3", "A (2).mp3", "A.mp3", "B.mp3",
                                                                  "Orvane kept download"}));
        // The stream closes at the end of this block, before the root is removed; Windows does not
        // delete a file that is open.
        std::ifstream user(root / "kept" / "A.mp3");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(user), {}), "the user's own");
    }
    {
        SCOPED_TRACE("a destination that is a file");
        std::ofstream(root / "a-file") << "keep me";
        WorkFolder files(root / "a-file" / "music");
        const auto error = files.create();
        ASSERT_NE(error, std::nullopt);
        // The message has to name the file that stands in the way. The file itself must survive
        // the failed attempt.
        EXPECT_NE(error->find("a-file"), std::string::npos) << *error;
        EXPECT_TRUE(fs::is_regular_file(root / "a-file"));
    }
    fs::remove_all(root);
}

// Listings as the two yt-dlp versions print them: the generic extractor's
// RSS entries (a link with smuggled data, no duration) and YouTube's flat
// entries (availability, the names it gives to what is gone).
TEST(Playlist, FlatListingEntries) {
    // Six entries go in and four come out, in their old order: the one without a link and the one
    // that is no object are dropped. The smuggled part after # is cut from the link, a missing
    // title is replaced by the link, and a null duration is unknown. An entry that is gone or for
    // members stays in the list, marked as not available.
    const auto listing = orvane::download::playlist_from_json(nlohmann::json::parse(R"({
        "_type": "playlist", "title": "Three Songs", "entries": [
          {"_type": "url_transparent", "url": "http://127.0.0.1:1/a.html#__youtubedl_smuggle=%7B%7D", "title": "One", "duration": null},
          {"_type": "url", "url": "https://www.youtube.com/watch?v=b", "title": "[Private video]", "duration": null},
          {"_type": "url", "url": "https://www.youtube.com/watch?v=c", "title": "Members", "availability": "subscriber_only", "duration": 61.5},
          {"_type": "url", "title": "no link"},
          "not an entry",
          {"_type": "url", "url": "https://www.youtube.com/watch?v=d", "duration": 7}
        ]})"));
    ASSERT_TRUE(listing.ok);
    EXPECT_TRUE(listing.playlist);
    EXPECT_EQ(listing.title, "Three Songs");
    struct Expected {
        std::string url, title;
        std::optional<double> duration;
        bool available;
    };
    const std::vector<Expected> expected = {
        {"http://127.0.0.1:1/a.html", "One", std::nullopt, true},
        {"https://www.youtube.com/watch?v=b", "[Private video]", std::nullopt, false},
        {"https://www.youtube.com/watch?v=c", "Members", 61.5, false},
        {"https://www.youtube.com/watch?v=d", "https://www.youtube.com/watch?v=d", 7.0, true},
    };
    // The sizes must agree first, because the loop indexes the listing by the length of the
    // expected table.
    ASSERT_EQ(listing.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listing.entries[i].url, expected[i].url);
        EXPECT_EQ(listing.entries[i].title, expected[i].title);
        EXPECT_EQ(listing.entries[i].duration, expected[i].duration);
        EXPECT_EQ(listing.entries[i].available, expected[i].available);
    }
    // One video: no entries, and not a playlist.
    const auto single = orvane::download::playlist_from_json(nlohmann::json::parse(R"({"_type": "video", "title": "Clip"})"));
    // A single video is a valid answer, so callers have to look at playlist and not at ok to tell
    // the two apart.
    EXPECT_TRUE(single.ok);
    EXPECT_FALSE(single.playlist);
    EXPECT_TRUE(single.entries.empty());
}

// A folder is swept when its name is the prefix plus 24 hex digits, its lock file is complete and
// nobody holds that lock. Each folder below lacks one of these, apart from the first, which has to
// go.
TEST(WorkFolder, TheSweepTakesOnlyStaleFoldersOfOurs) {
    const fs::path root = fs::temp_directory_path() / ("orvane-sweep-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const std::string hex(24, 'a');
    // Left by a killed run: a complete lock file that nobody holds.
    fs::create_directories(root / (".orvane-download-" + hex) / "sub");
    // Binary mode matters here: on Windows text mode would write the line end as two bytes, and
    // the content would differ from what is written here.
    std::ofstream(root / (".orvane-download-" + hex) / "orvane.lock", std::ios::binary) << "Orvane download folder\n";
    std::ofstream(root / (".orvane-download-" + hex) / "sub" / "Song.part") << "partial";
    // Not ours, or not stale: no lock file, a lock file still being written,
    // another name, a link to a folder elsewhere.
    const std::string other(24, 'b'), writing(24, 'c'), link(24, 'd');
    // The letters b, c and d are hex digits too, so these names fit the pattern and another reason
    // has to save each of them.
    fs::create_directories(root / (".orvane-download-" + other));
    fs::create_directories(root / (".orvane-download-" + writing));
    std::ofstream(root / (".orvane-download-" + writing) / "orvane.lock");
    // This one has a complete lock file that nobody holds; its name alone saves it.
    fs::create_directories(root / ".orvane-download-xyz");
    std::ofstream(root / ".orvane-download-xyz" / "orvane.lock", std::ios::binary) << "Orvane download folder\n";
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "elsewhere" / "orvane.lock", std::ios::binary) << "Orvane download folder\n";
    std::error_code no_links;  // Wine makes none
    fs::create_directory_symlink(root / "elsewhere", root / (".orvane-download-" + link), no_links);
    // Held by a running download.
    WorkFolder running(root);
    ASSERT_EQ(running.create(), std::nullopt);

    WorkFolder::sweep_stale(root);
    auto expected = std::vector<std::string>{".orvane-download-" + other, ".orvane-download-" + writing,
                                             ".orvane-download-xyz", "elsewhere",
                                             portable::utf8(running.path().filename())};
    // The link is expected just where it could be made.
    if (!no_links) expected.push_back(".orvane-download-" + link);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(root), expected);
    // Following the link would have emptied a folder elsewhere. The target also has a complete
    // lock file, so it is the link that has to stop the sweep.
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "orvane.lock"));
    // Once its download has ended, that folder is gone anyway.
    EXPECT_TRUE(running.discard());
    fs::remove_all(root);
}

// safe_stem() makes a title usable as a name, and numbered_name() then cuts it until number and
// ending fit the limits.
TEST(FileNames, StemsAndNumberedNames) {
    using orvane::text::PathRules;
    struct Case {
        const char* title;
        PathRules rules;
        const char* stem;
    };
    // Windows reserves device names in any case and looks at the part before the first dot, so
    // "nul.live" becomes "nul_.live". Trailing spaces and dots go first, which is why "Com1 " is
    // caught as well. The superscript one in LPT\xC2\xB9 counts as a digit, while COM10 and
    // CONCERT are ordinary names. If trimming leaves nothing, the fallback name is used. The POSIX
    // rules keep all of this and replace just an empty title.
    const Case stems[] = {
        {"Song", PathRules::windows, "Song"},
        {"CON", PathRules::windows, "CON_"},
        {"nul.live", PathRules::windows, "nul_.live"},
        {"Com1 ", PathRules::windows, "Com1_"},
        {"LPT\xC2\xB9", PathRules::windows, "LPT\xC2\xB9_"},
        {"CONCERT", PathRules::windows, "CONCERT"},
        {"COM10", PathRules::windows, "COM10"},
        {"End. . ", PathRules::windows, "End"},
        {"line\nbreak\ttab", PathRules::windows, "line_break_tab"},
        {"...", PathRules::windows, "Converted_Video"},
        {"CON", PathRules::posix, "CON"},
        {"line\nbreak. ", PathRules::posix, "line\nbreak. "},
        {"", PathRules::posix, "Converted_Video"},
    };
    for (const auto& c : stems) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(safe_stem(c.title, c.rules), c.stem);
    }

    const NameLimits bytes;  // 200 bytes, no path limit
    // Number 0 stands for the plain name without brackets.
    EXPECT_EQ(numbered_name("Song", ".mp3", 0, bytes), "Song.mp3");
    EXPECT_EQ(numbered_name("Song", ".mp3", 2, bytes), "Song (2).mp3");
    // 100 Japanese characters, 300 bytes: cut to whole characters, the ending kept.
    std::string japanese;
    for (int i = 0; i < 100; ++i) japanese += "\xE9\x9F\xB3";  // 音
    // The ending takes 4 of the 200 bytes and leaves 196, which hold 65 characters of 3 bytes. A
    // 66th would need 198.
    const std::string cut = numbered_name(japanese, ".mp4", 0, bytes);
    EXPECT_EQ(cut, japanese.substr(0, 65 * 3) + ".mp4");  // 195 + 4 bytes
    // " (12)" takes 5 bytes more, so 191 are left for 63 characters, or 189 bytes.
    const std::string numbered = numbered_name(japanese, ".mp4", 12, bytes);
    EXPECT_EQ(numbered, japanese.substr(0, 63 * 3) + " (12).mp4");
    // A four-byte character is never split, and counts as two UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x8E\xB5";
    // 196 bytes hold exactly 49 characters of 4 bytes, so this name uses the full 200.
    EXPECT_EQ(numbered_name(emoji, ".mp3", 0, bytes), emoji.substr(0, 49 * 4) + ".mp3");
    NameLimits windows;
    windows.max_path_units = 259;
    windows.folder_units = 240;  // leaves 18 units for the name
    // The separator takes one unit: 259 - 240 - 1 = 18. The ending leaves 14, enough for 7
    // characters of two units each.
    EXPECT_EQ(numbered_name(emoji, ".mp3", 0, windows), emoji.substr(0, 7 * 4) + ".mp3");
    // " (1)" and ".mp3" take 8 of the 18 units, so 10 letters and spaces of the title remain.
    EXPECT_EQ(numbered_name("A long title", ".mp3", 1, windows), "A long tit (1).mp3");
    windows.folder_units = 258;  // no room at all: the shortest name, for the move to refuse
    EXPECT_EQ(numbered_name("Song", ".mp3", 0, windows), "S.mp3");
}

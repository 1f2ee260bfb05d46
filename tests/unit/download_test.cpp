#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "download/jobs/download_control.h"
#include "download/jobs/replies.h"
#include "download/jobs/submit.h"
#include "download/jobs/work_folder.h"
#include "download/mp4/ffmpeg_arguments.h"
#include "download/ytdlp/media_url.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "support/portable.h"

using namespace orvane::download;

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
    EXPECT_EQ(error_fragment("<bad> \"url\""),
              "<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>&lt;bad&gt; "
              "&#34;url&#34;</code><br><br><a href=\"/\">Try Again</a>");
}

TEST(Arguments, ThreeModes) {
    const std::vector<std::string> common_head = {
        "--ignore-config", "--encoding", "utf-8", "--no-colors", "-q", "--progress", "--newline",
        "--progress-template", "download:[orvane-progress]%(progress)j",
    };
    const std::vector<std::string> common_tail = {
        "-i", "--socket-timeout", "10", "--no-playlist",
        "--print", "pre_process:[orvane-live-status]%(live_status)s", "--match-filters", "!is_live",
        "--print", "after_move:[orvane-item]%(.{title,filepath})j",
    };
    const std::vector<std::string> tags = {"--embed-metadata", "--parse-metadata",
                                           "%(uploader|)s:^(?P<meta_artist>.+?)(?: - Topic)?$",
                                           "--parse-metadata", "%(upload_date>%Y-%m-%d|)s:^(?P<meta_date>.+)$"};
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
    DownloadPlan audio_art{"https://y.test/w?v=1", "/music/100% hits", true, true, "720", std::nullopt, std::nullopt,
                           {}};
    DownloadPlan audio_plain{"-x", "/music", true, false, "720", std::filesystem::path("/opt/orvane"),
                             std::nullopt, {"--cookies", "/tmp/jar.txt"}};
    DownloadPlan video{"https://y.test/w?v=1", "/videos", false, true, "1080", std::nullopt,
                       "node:/usr/bin/node", {"--cookies-from-browser", "firefox"}};
    DownloadPlan best{"https://y.test/w?v=1", "/videos/", false, false, "best", std::nullopt, std::nullopt, {}};
    // The template's own separator is the platform's; a folder's trailing one is kept.
    const std::string sep = portable::on_windows ? "\\" : "/";
    const Case cases[] = {
        {"audio with cover", audio_art,
         join({common_head, common_tail,
               {"-o", "/music/100%% hits" + sep + "%(title)s.%(ext)s", "-f", "bestaudio/best", "-x",
                "--audio-format", "mp3", "--audio-quality", "192"},
               tags,
               {"--embed-thumbnail", "--ppa",
                R"arg(EmbedThumbnail+ffmpeg_o:-c:v mjpeg -vf "crop=min(iw\,ih):min(iw\,ih)")arg", "--",
                "https://y.test/w?v=1"}})},
        {"audio, tool folder FFmpeg, URL like an option", audio_plain,
         join({common_head, {"--ffmpeg-location", "/opt/orvane"}, common_tail, {"--cookies", "/tmp/jar.txt"},
               {"-o", "/music" + sep + "%(title)s.%(ext)s", "-f", "bestaudio/best", "-x", "--audio-format",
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_arguments(c.plan), c.expected);
    }

    EXPECT_EQ(preview_arguments("https://y.test/w?v=1", std::nullopt),
              (std::vector<std::string>{"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                        "--no-playlist", "-O", "[orvane-item]%(.{title,thumbnail})j", "--",
                                        "https://y.test/w?v=1"}));
    EXPECT_EQ(preview_arguments("https://y.test/w?v=1", std::nullopt, std::nullopt,
                                {"--cookies-from-browser", "brave"}),
              (std::vector<std::string>{"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                        "--no-playlist", "--cookies-from-browser", "brave", "-O",
                                        "[orvane-item]%(.{title,thumbnail})j", "--", "https://y.test/w?v=1"}));
    // yt-dlp picks YouTube's player clients and the User-Agent itself: no
    // site settings and no header of ours, in any mode.
    std::vector<std::vector<std::string>> every_mode = {preview_arguments("https://y.test/w?v=1", std::nullopt)};
    for (const Case& c : cases) every_mode.push_back(download_arguments(c.plan));
    for (const auto& args : every_mode) {
        for (const std::string& arg : args) {
            for (const char* gone : {"--extractor-args", "player_skip", "player_client", "--add-header",
                                     "User-Agent", "--user-agent"}) {
                EXPECT_EQ(arg.find(gone), std::string::npos) << arg;
            }
        }
    }
    EXPECT_EQ(reencode_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4"),
              (std::vector<std::string>{"-y", "-i", "/v/temp_raw_master.mkv", "-c:v", "libx264", "-profile:v",
                                        "high", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-crf",
                                        "18", "/v/Clip.mp4"}));
    EXPECT_EQ(reencode_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4", true),
              (std::vector<std::string>{
                  "-y", "-i", "/v/temp_raw_master.mkv", "-c:v", "libx264", "-profile:v", "high", "-pix_fmt",
                  "yuv420p", "-vf",
                  "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
                  "zscale=t=bt709:m=bt709:r=tv,format=yuv420p",
                  "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac",
                  "-b:a", "192k", "-crf", "18", "/v/Clip.mp4"}));
    EXPECT_EQ(stream_copy_arguments("/v/temp_raw_master.mkv", "/v/Clip.mp4"),
              (std::vector<std::string>{"-y", "-i", "/v/temp_raw_master.mkv", "-map", "0:V:0", "-map",
                                        "0:a:0?", "-c", "copy", "-movflags", "+faststart", "/v/Clip.mp4"}));
    // Only "best" exactly lifts the limit; any other value goes in unchanged.
    EXPECT_EQ(video_format_sort("Best"), "res:Best,vcodec:h264,acodec:aac");
}

TEST(DownloadControl, ACancelCountsOnlyWhileADownloadRunsAndBeforeItsEnd) {
    using orvane::download::DownloadControl;
    DownloadControl control;
    EXPECT_FALSE(control.cancel());  // nothing runs
    {
        DownloadControl::Run run(control);
        EXPECT_FALSE(run.stop().stop_requested());
        EXPECT_TRUE(control.cancel());
        EXPECT_TRUE(run.stop().stop_requested());
        EXPECT_TRUE(control.cancel());  // a second one is harmless
        EXPECT_EQ(control.cancellations(), 1u);
        EXPECT_FALSE(run.finish());  // so it ends as cancelled
    }
    EXPECT_FALSE(control.cancel());
    {
        DownloadControl::Run run(control);
        EXPECT_FALSE(run.stop().stop_requested());  // each download has a stop of its own
        EXPECT_TRUE(run.finish());
        EXPECT_FALSE(control.cancel());  // past the point of no return
        EXPECT_FALSE(run.stop().stop_requested());
    }
    EXPECT_EQ(control.cancellations(), 1u);
}

TEST(WorkFolder, WhatItMadeGoesAndNothingElse) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("orvane-work-folder-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const auto names = [](const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(portable::utf8(entry.path().filename()));
        std::sort(found.begin(), found.end());
        return found;
    };
    {
        SCOPED_TRACE("a destination two levels deep that did not exist");
        WorkFolder files(root / "new" / "music");
        ASSERT_EQ(files.create(), std::nullopt);
        EXPECT_EQ(files.path().parent_path(), root / "new" / "music");
        EXPECT_TRUE(fs::is_directory(files.path()));
        std::ofstream(files.path() / "Song.m4a.part") << "partial";
        EXPECT_TRUE(files.discard());
        EXPECT_FALSE(fs::exists(root / "new"));
    }
    {
        SCOPED_TRACE("an existing destination, and a file put beside the work folder meanwhile");
        fs::create_directories(root / "old");
        std::ofstream(root / "old" / "Song.mp3") << "an earlier song";
        WorkFolder files(root / "old");
        ASSERT_EQ(files.create(), std::nullopt);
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
        EXPECT_EQ(names(root / "made" / "here"), (std::vector<std::string>{"other.txt"}));
    }
    {
        SCOPED_TRACE("moved out, and kept for the user");
        WorkFolder files(root / "kept");
        ASSERT_EQ(files.create(), std::nullopt);
        std::ofstream(files.path() / "a.mp3") << "done";
        EXPECT_EQ(files.move_out(files.path() / "a.mp3", root / "kept" / "A.mp3"), std::nullopt);
        EXPECT_NE(files.move_out(files.path() / "missing.mp3", root / "kept" / "B.mp3"), std::nullopt);
        files.keep_for_the_user();
        EXPECT_FALSE(files.discard());
        EXPECT_TRUE(fs::is_directory(files.path()));
        EXPECT_EQ(names(root / "kept").size(), 2u);  // A.mp3 and the work folder
    }
    {
        SCOPED_TRACE("a destination that is a file");
        std::ofstream(root / "a-file") << "keep me";
        WorkFolder files(root / "a-file" / "music");
        const auto error = files.create();
        ASSERT_NE(error, std::nullopt);
        EXPECT_NE(error->find("a-file"), std::string::npos) << *error;
        EXPECT_TRUE(fs::is_regular_file(root / "a-file"));
    }
    fs::remove_all(root);
}

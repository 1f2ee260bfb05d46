#include <gtest/gtest.h>

#include <algorithm>

#include "download/jobs/chapters.h"
#include "download/jobs/download_choices.h"
#include "download/jobs/subtitles.h"
#include "download/ytdlp/lookup.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "platform/paths.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

using namespace orvane::download;
using orvane::text::FormFields;

namespace {

DownloadChoices read(std::string_view body, std::string_view format, std::string& error) {
    return read_choices(FormFields::from_urlencoded(body), format, error);
}

}  // namespace

TEST(Choices, FormValuesAndRefusals) {
    std::string error;
    // No field at all: every default, which is the download of old.
    EXPECT_EQ(read("url=x", "mp4", error), DownloadChoices{});
    EXPECT_EQ(error, "");

    const DownloadChoices full = read(
        "subtitles=en,+de-DE,,&subtitle_mode=sidecar&sponsorblock=remove&sponsorblock_categories=sponsor,intro"
        "&section_start=1:30&section_end=01:02:03&exact_cuts=yes&split_chapters=yes&mp3_bitrate=320"
        "&name_template=%7Buploader%7D+%E2%80%93+%7Btitle%7D&playlist_folder=yes&playlist_title=Mix&playlist_index=7",
        "mp3", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(full.subtitles, (std::vector<std::string>{"en", "de-DE"}));
    EXPECT_EQ(full.subtitle_mode, "sidecar");
    EXPECT_EQ(full.sponsorblock, "remove");
    EXPECT_EQ(full.sponsorblock_categories, (std::vector<std::string>{"sponsor", "intro"}));
    EXPECT_EQ(full.section_start, "1:30");
    EXPECT_EQ(full.section_end, "01:02:03");
    EXPECT_TRUE(full.exact_cuts && full.split_chapters && full.playlist_folder);
    EXPECT_EQ(full.mp3_bitrate, 320);
    EXPECT_EQ(full.name_template, "{uploader} \xE2\x80\x93 {title}");
    EXPECT_EQ(full.playlist_title, "Mix");
    EXPECT_EQ(full.playlist_index, "7");
    // Subtitles for an MP4 without a mode go into the file.
    EXPECT_EQ(read("subtitles=en", "mp4", error).subtitle_mode, "embed");

    struct Refused {
        const char* body;
        const char* format;
        const char* words;  // part of the answer
    };
    const Refused refused[] = {
        {"subtitles=-en", "mp4", "not a subtitle language"},      // yt-dlp's "all but"
        {"subtitles=all", "mp4", "not a subtitle language"},      // yt-dlp's every language
        {"subtitles=en.*", "mp4", "not a subtitle language"},     // a pattern
        {"subtitles=en&subtitle_mode=embed", "mp3", "only in an MP4"},
        {"subtitles=en&subtitle_mode=lrc", "mp4", "audio only"},
        {"subtitle_mode=burn", "mp4", "embedded"},
        {"sponsorblock=skip", "mp4", "SponsorBlock is off"},
        {"sponsorblock=mark&sponsorblock_categories=sponsor,all", "mp4", "not a SponsorBlock category"},
        {"section_start=1:75", "mp4", "not a time"},
        {"section_start=abc", "mp4", "not a time"},
        {"section_start=2:00&section_end=1:59", "mp4", "after its start"},
        {"section_end=0", "mp4", "after its start"},
        {"exact_cuts=true", "mp4", "yes or no"},
        {"mp3_bitrate=160", "mp3", "128, 192, 256 or 320"},
        {"name_template=%25(title)s", "mp4", "\"%(\" is not allowed"},
        {"name_template=%7Btitle%7D%2F%7Bid%7D", "mp4", "cannot hold /"},
        {"name_template=..%5C%7Btitle%7D", "mp4", "cannot hold /"},
        {"name_template=%7Btitle%7D..", "mp4", "\"..\""},
        {"name_template=%7Bformat_id%7D", "mp4", "{format_id} is not a field"},
        {"name_template=%7Btitle", "mp4", "no matching }"},
        {"name_template=plain", "mp4", "at least one field"},
        {"playlist_index=1e3", "mp4", "whole number"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(read(c.body, c.format, error), DownloadChoices{});
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

TEST(Choices, JsonRoundTripAndHandEditedFiles) {
    std::string error;
    const DownloadChoices chosen =
        read("subtitles=en,fr&subtitle_mode=lrc&sponsorblock=mark&section_end=45.5&split_chapters=yes"
             "&mp3_bitrate=128&name_template=date-title&playlist_folder=yes&playlist_title=A%2FB",
             "mp3", error);
    ASSERT_EQ(error, "");
    orvane::text::JsonObjectWriter json;
    write_choices(json, chosen);
    const auto object = nlohmann::json::parse(json.str());
    // The same names and values as the form takes.
    EXPECT_EQ(object["subtitles"], "en,fr");
    EXPECT_EQ(object["split_chapters"], "yes");
    EXPECT_EQ(object["exact_cuts"], "no");
    EXPECT_EQ(object["mp3_bitrate"], "128");
    EXPECT_EQ(choices_from_json(object, "mp3"), chosen);
    EXPECT_EQ(choices_from_json(choices_object(DownloadChoices{}), "mp4"), DownloadChoices{});
    // A file written before the choices existed, or edited by hand, gets no further than a form.
    EXPECT_EQ(choices_from_json(nlohmann::json::object(), "mp4"), DownloadChoices{});
    EXPECT_EQ(choices_from_json(nlohmann::json{{"name_template", "%(id)s"}, {"sponsorblock", "mark"}}, "mp4"),
              DownloadChoices{});
    EXPECT_EQ(choices_from_json(nlohmann::json{{"mp3_bitrate", 320}}, "mp3"), DownloadChoices{});
}

TEST(Choices, Times) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"90", 90},         {"1:30", 90},          {"01:02:03", 3723}, {" 0:05 ", 5}, {"90.25", 90.25},
        {"1:02.5", 62.5},   {"100:00", 6000},      {"1:60", {}},       {"1:2:3:4", {}}, {"", {}},
        {"1.5:00", {}},     {"-5", {}},            {"1e3", {}},        {"1:", {}},    {"12.", {}},
    };
    for (const auto& [typed, seconds] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(parse_time(typed), seconds);
    }
    DownloadChoices part;
    part.section_start = "1:00";
    part.section_end = "2:00";
    EXPECT_EQ(section_duration_error(part, std::nullopt), "");  // unknown: yt-dlp decides
    EXPECT_EQ(section_duration_error(part, 120.0), "");
    EXPECT_NE(section_duration_error(part, 90.0).find("ends at 2:00"), std::string::npos);
    EXPECT_NE(section_duration_error(part, 59.0).find("starts at 1:00"), std::string::npos);
}

TEST(Choices, NamesFromTheFields) {
    const nlohmann::json fields = {{"title", "AC/DC: \"Live\" %(id)s ../x"},
                                   {"uploader", "Band - Topic"},
                                   {"upload_date", "20240131"},
                                   {"id", "abc123"},
                                   {"height", 720},
                                   {"resolution", "1280x720"},
                                   {"playlist_index", nullptr}};
    DownloadChoices choices;
    choices.playlist_index = "3";
    struct Case {
        const char* name_template;
        nlohmann::json fields;
        const char* stem;
    };
    const nlohmann::json no_uploader = {{"title", "Song"}, {"artist", nullptr}};
    const Case cases[] = {
        // The title's own characters are left to the file-name rules, never read as syntax.
        {"title", fields, "AC/DC: \"Live\" %(id)s ../x"},
        {"artist-title", fields, "Band - AC/DC: \"Live\" %(id)s ../x"},
        {"uploader-title", fields, "Band - Topic - AC/DC: \"Live\" %(id)s ../x"},
        {"date-title", fields, "2024-01-31 - AC/DC: \"Live\" %(id)s ../x"},
        {"playlist-index-title", fields, "3 - AC/DC: \"Live\" %(id)s ../x"},
        {"[{id}] {resolution}", fields, "[abc123] 720p"},
        // A field without a value takes its separator with it.
        {"artist-title", no_uploader, "Song"},
        {"{title} ({uploader})", no_uploader, "Song"},
        {"{uploader} - {artist} - {title}", no_uploader, "Song"},
        {"{playlist_title}", no_uploader, "Song"},  // nothing left: the title
        {"{title} [{id}] {uploader}", no_uploader, "Song"},
        {"{title} [{artist}] {uploader}", fields, "AC/DC: \"Live\" %(id)s ../x [Band] Band - Topic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_template);
        EXPECT_EQ(fill_name_template(c.name_template, c.fields, choices), c.stem);
    }
}

TEST(Arguments, WhatEachChoiceAdds) {
    const std::string sep = orvane::platform::path_to_utf8(std::filesystem::path("/w") / "x").substr(2, 1);
    const auto plan_with = [](std::string_view body, std::string_view format) {
        std::string error;
        DownloadPlan plan;
        plan.url = "https://y.test/w?v=1";
        plan.download_dir = "/w";
        plan.audio = format == "mp3";
        plan.original_audio = format == "audio";
        plan.choices = read(body, format, error);
        EXPECT_EQ(error, "") << body;
        return plan;
    };
    // The arguments between the tags and the link.
    const auto added = [](const std::vector<std::string>& args) {
        const auto tag = std::find(args.rbegin(), args.rend(), "--parse-metadata");
        std::vector<std::string> tail(tag.base() + 1, args.end() - 2);
        return tail;
    };
    struct Case {
        const char* body;
        const char* format;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"", "mp4", {}},
        {"sponsorblock=mark", "mp4",
         {"--sponsorblock-mark", "sponsor,selfpromo,interaction,intro,outro,preview,filler,music_offtopic"}},
        {"sponsorblock=remove&sponsorblock_categories=sponsor,outro&exact_cuts=yes", "mp4",
         {"--sponsorblock-remove", "sponsor,outro", "--force-keyframes-at-cuts"}},
        // Categories wait for a SponsorBlock choice; exact cuts for a cut.
        {"sponsorblock=off&sponsorblock_categories=intro&exact_cuts=yes", "mp4", {}},
        {"section_start=1:30&section_end=2:00.5", "mp4", {"--download-sections", "*90-120.5"}},
        {"section_start=01:00:00&exact_cuts=yes", "mp3", {"--download-sections", "*3600-inf", "--force-keyframes-at-cuts"}},
        {"section_end=10", "audio", {"--download-sections", "*0-10"}},
        {"subtitles=en", "mp4", {"--write-info-json", "-o", "infojson:/w" + sep + "temp_raw_info"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(added(download_arguments(plan_with(c.body, c.format))), c.added);
    }

    // The bitrate replaces 192 in place; the original audio is extracted as it is.
    const auto mode = [](const std::vector<std::string>& args) {
        const auto x = std::find(args.begin(), args.end(), "-x");
        return std::vector<std::string>(x, std::find(x, args.end(), "--embed-metadata"));
    };
    EXPECT_EQ(mode(download_arguments(plan_with("mp3_bitrate=256", "mp3"))),
              (std::vector<std::string>{"-x", "--audio-format", "mp3", "--audio-quality", "256"}));
    EXPECT_EQ(mode(download_arguments(plan_with("mp3_bitrate=256", "audio"))),
              (std::vector<std::string>{"-x", "--audio-format", "best"}));
    // Names and the original audio's row need more of the item than its title and file.
    const auto item_print = [](const std::vector<std::string>& args) {
        return *std::find_if(args.begin(), args.end(),
                             [](const std::string& a) { return a.starts_with("after_move:"); });
    };
    EXPECT_EQ(item_print(download_arguments(plan_with("", "mp4"))), "after_move:[orvane-item]%(.{title,filepath})j");
    EXPECT_EQ(item_print(download_arguments(plan_with("name_template=%7Bid%7D", "mp4"))),
              std::string("after_move:[orvane-item]") + NAMED_ITEM_FIELDS);
    EXPECT_EQ(item_print(download_arguments(plan_with("", "audio"))),
              std::string("after_move:[orvane-item]") + NAMED_ITEM_FIELDS);
    // The original audio's cover is ours to add: yt-dlp only writes the picture.
    DownloadPlan covered = plan_with("", "audio");
    covered.embed_art = true;
    const auto covered_args = download_arguments(covered);
    EXPECT_EQ(std::count(covered_args.begin(), covered_args.end(), "--embed-thumbnail"), 0);
    const auto thumbnail = std::find(covered_args.begin(), covered_args.end(), "--write-thumbnail");
    ASSERT_NE(thumbnail, covered_args.end());
    EXPECT_EQ(std::vector<std::string>(thumbnail, thumbnail + 5),
              (std::vector<std::string>{"--write-thumbnail", "--convert-thumbnails", "jpg", "-o",
                                        "thumbnail:/w" + sep + "temp_raw_cover"}));
    EXPECT_EQ(cover_arguments("/w/a.m4a", "/w/c.jpg", "/w/o.m4a"),
              (std::vector<std::string>{"-y", "-i", "/w/a.m4a", "-i", "/w/c.jpg", "-map", "0:a", "-map", "1:v", "-c:a",
                                        "copy", "-c:v", "mjpeg", "-vf", "crop=min(iw\\,ih):min(iw\\,ih)",
                                        "-disposition:v:0", "attached_pic", "/w/o.m4a"}));
    // A stand-in for SponsorBlock's server goes with a SponsorBlock choice only.
    DownloadPlan api = plan_with("sponsorblock=mark&sponsorblock_categories=intro", "mp4");
    api.sponsorblock_api = "http://127.0.0.1:9";
    EXPECT_EQ(added(download_arguments(api)), (std::vector<std::string>{"--sponsorblock-mark", "intro",
                                                                        "--sponsorblock-api", "http://127.0.0.1:9"}));

    SubtitlePlan subtitles;
    subtitles.url = "-x";
    subtitles.download_dir = "/w/100%";
    subtitles.languages = {"en", "de"};
    subtitles.cookies = {"--cookies", "/c.txt"};
    const std::vector<std::string> head = {"--ignore-config", "--encoding", "utf-8", "--no-colors", "-q",
                                           "--no-playlist", "--socket-timeout", "10", "--cookies", "/c.txt",
                                           "--skip-download", "--write-subs", "--write-auto-subs", "--sub-langs",
                                           "en,de", "--convert-subs", "srt"};
    std::vector<std::string> expected = head;
    expected.insert(expected.end(), {"-o", "/w/100%%" + sep + "temp_subtitles.%(ext)s", "--", "-x"});
    EXPECT_EQ(subtitle_arguments(subtitles), expected);
    subtitles.convert_to = "lrc";
    subtitles.sleep_seconds = 5;
    subtitles.info_json = "/w/temp_raw_info.info.json";
    expected = head;
    expected[16] = "lrc";
    expected.insert(expected.end(), {"--sleep-subtitles", "5", "-o", "/w/100%%" + sep + "temp_subtitles.%(ext)s",
                                     "--load-info-json",
                                     orvane::platform::path_to_utf8(std::filesystem::path("/w/temp_raw_info.info.json"))});
    EXPECT_EQ(subtitle_arguments(subtitles), expected);
}

TEST(Subtitles, TracksOfferedFromTheInformation) {
    const auto info = nlohmann::json::parse(R"j({
        "subtitles": {"en": [{"ext": "vtt", "url": "http://s/en.vtt", "name": "English (UK)"}],
                      "pt-BR": [{"ext": "vtt", "url": "http://s/pt.vtt"}],
                      "live_chat": [{"ext": "json", "url": "http://s/chat"}]},
        "automatic_captions": {"en": [{"ext": "json3", "url": "http://s/t?lang=en&fmt=json3"}],
                               "de": [{"ext": "vtt", "url": "http://s/t?lang=en&tlang=de"}],
                               "xx": []}})j");
    EXPECT_EQ(nlohmann::json::parse(orvane::download::subtitle_tracks_json(info)),
              nlohmann::json::parse(R"j([{"lang": "en", "name": "English (UK)", "auto": false},
                                        {"lang": "pt-BR", "name": "Portuguese (pt-BR)", "auto": false},
                                        {"lang": "en", "name": "English", "auto": true}])j"));
    EXPECT_EQ(orvane::download::subtitle_tracks_json(nlohmann::json::parse(R"({"subtitles": null})")), "[]");
    EXPECT_EQ(orvane::download::subtitle_tracks_json(nlohmann::json()), "[]");

    EXPECT_EQ(mp4_language("en-US"), "eng");
    EXPECT_EQ(mp4_language("deu"), "deu");
    EXPECT_EQ(mp4_language("tlh"), "tlh");
    EXPECT_EQ(mp4_language("xx"), "");
    // Only YouTube's subtitle requests wait, as yt-dlp's gentle preset does.
    EXPECT_EQ(subtitle_sleep_for("https://www.youtube.com/watch?v=1"), 5);
    EXPECT_EQ(subtitle_sleep_for("https://youtu.be/1"), 5);
    EXPECT_EQ(subtitle_sleep_for("https://notyoutube.com/watch?v=1"), 0);
    EXPECT_EQ(subtitle_sleep_for("http://127.0.0.1:8080/youtube.com"), 0);
}

TEST(Chapters, ReadFromFfprobeAndCutWithTheirNumber) {
    const auto chapters = parse_chapters(R"({"chapters": [
        {"start_time": "0.000000", "end_time": "3.000000", "tags": {"title": "Intro"}},
        {"start_time": "3.000000", "end_time": "3.000000", "tags": {"title": "Empty"}},
        {"start_time": "3.000000", "end_time": "7.500000"}]})");
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].title, "Intro");
    EXPECT_EQ(chapters[1].end, 7.5);
    EXPECT_TRUE(parse_chapters("not json").empty());
    EXPECT_EQ(chapter_arguments("/w/a.mp3", chapters[1], 2, 2, "/w/c/02.mp3"),
              (std::vector<std::string>{"-y", "-ss", "3.0", "-to", "7.5", "-i", "/w/a.mp3", "-map", "0", "-c", "copy",
                                        "-map_chapters", "-1", "-metadata", "track=2/2", "-metadata",
                                        "title=Chapter 2", "/w/c/02.mp3"}));
}

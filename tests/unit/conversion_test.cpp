// FFmpeg's status output and ffprobe's answers, read the way the MP4 step
// reads them. The lines are real: Debian 12's FFmpeg 5.1 on this project's
// fixtures, and FFmpeg 7.0/7.1 lines as published in public build logs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/mp4/ffmpeg_arguments.h"
#include "download/mp4/ffmpeg_status.h"
#include "download/mp4/media_probe.h"

using namespace orvane::download;

TEST(FfmpegStatus, ReadsOnlyTheTokensItNeeds) {
    enum class Kind { duration, status, neither };
    const struct {
        const char* line;
        Kind kind;
        std::optional<double> seconds;  // the duration, or the status line's time
        std::optional<double> speed;
        const char* speed_text;
    } cases[] = {
        // 5.1: the input's duration, known and unknown (an MPEG-TS pipe).
        {"  Duration: 00:00:08.01, start: -0.007000, bitrate: 399 kb/s", Kind::duration, 8.01, {}, ""},
        {"  Duration: N/A, start: 1.436978, bitrate: N/A", Kind::duration, {}, {}, ""},
        {"  Duration: 01:02:03.50, start: 0.000000, bitrate: 2109 kb/s", Kind::duration, 3723.5, {}, ""},
        // 5.1 status lines of a re-encode, a copy and an audio-only encode.
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.51 bitrate=   0.7kbits/s speed=9.17x    ",
         Kind::status, 0.51, 9.17, "9.17x"},
        {"frame=  129 fps=122 q=23.0 size=     256kB time=00:00:05.61 bitrate= 373.3kbits/s speed= 5.3x    ",
         Kind::status, 5.61, 5.3, "5.3x"},
        {"frame=   15 fps=0.0 q=-1.0 Lsize=     779kB time=00:00:03.04 bitrate=2097.6kbits/s speed= 380x    ",
         Kind::status, 3.04, 380, "380x"},
        {"frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    ",
         Kind::status, 0.0, {}, ""},
        {"size=      27kB time=00:00:03.01 bitrate=  73.2kbits/s speed=45.2x    ", Kind::status, 3.01, 45.2,
         "45.2x"},
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    ", Kind::status,
         0.0, 0.0, "0x"},
        // Before the first packet some builds print a negative time.
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=-00:00:00.04 bitrate=N/A speed=N/A    ", Kind::status,
         -0.04, {}, ""},
        // 7.0 writes KiB and 7.1 adds elapsed=, whose "time" is no time= token.
        {"frame= 3600 fps=165 q=40.0 Lsize=   10232KiB time=00:02:00.00 bitrate= 698.5kbits/s dup=7 drop=0 speed=5.52x",
         Kind::status, 120.0, 5.52, "5.52x"},
        {"frame= 3600 fps= 30 q=-1.0 Lsize=  118810KiB time=00:02:00.00 bitrate=8110.8kbits/s speed=   1x elapsed=0:01:59.49    ",
         Kind::status, 120.0, 1.0, "1x"},
        {"frame=    0 fps=0.0 q=0.0 size=       0KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:00.50",
         Kind::status, {}, {}, ""},
        {"  Duration: 00:02:00.11, start: 1.400000, bitrate: 9589 kb/s", Kind::duration, 120.11, {}, ""},
        // The speed is printed with "%4.3g": a fast copy goes to exponent form.
        {"frame=  900 fps=0.0 q=-1.0 Lsize=   20480kB time=00:00:30.00 bitrate=5592.4kbits/s speed=5.07e+03x    ",
         Kind::status, 30.0, 5070, "5070x"},
        {"size=    1024KiB time=00:01:40.00 bitrate=  83.9kbits/s speed=1.2e+03x elapsed=0:00:00.08", Kind::status,
         100.0, 1200, "1200x"},
        {"frame=    9 time=00:00:00.36 speed=4.5e-05x", Kind::status, 0.36, 4.5e-05, "0.000045x"},
        // A speed that does not read loses only the speed.
        {"frame=    1 time=00:00:01.00 speed=fast", Kind::status, 1.0, {}, ""},
        {"frame=    1 time=00:00:01.00 speed=1.5", Kind::status, 1.0, {}, ""},
        {"size=      27kB time=00:00:03.01 bitrate=  73.2kbits/s", Kind::status, 3.01, {}, ""},
        // Lines that only look alike.
        {"      DURATION        : 00:00:03.023000000", Kind::neither, {}, {}, ""},
        {"      title           : Duration: 00:10:00.00", Kind::neither, {}, {}, ""},
        {"Press [q] to stop, [?] for help", Kind::neither, {}, {}, ""},
        {"video:741kB audio:35kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.289858%",
         Kind::neither, {}, {}, ""},
        {"out_time=00:00:01.00 speed=1x", Kind::neither, {}, {}, ""},
        {"frame=    1 time=garbage speed=1x", Kind::neither, {}, {}, ""},
        {"frame=    1 time=1e+01:00:00.00 speed=1x", Kind::neither, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto duration = parse_duration_line(c.line);
        const auto status = parse_status_line(c.line);
        ASSERT_EQ(duration.has_value(), c.kind == Kind::duration);
        ASSERT_EQ(status.has_value(), c.kind == Kind::status);
        if (duration) {
            ASSERT_EQ(duration->seconds.has_value(), c.seconds.has_value());
            if (c.seconds) {
                EXPECT_DOUBLE_EQ(*duration->seconds, *c.seconds);
            }
        }
        if (status) {
            ASSERT_EQ(status->time.has_value(), c.seconds.has_value());
            if (c.seconds) {
                EXPECT_DOUBLE_EQ(*status->time, *c.seconds);
            }
            ASSERT_EQ(status->speed.has_value(), c.speed.has_value());
            if (c.speed) {
                EXPECT_DOUBLE_EQ(*status->speed, *c.speed);
            }
            EXPECT_EQ(status->speed_text, c.speed_text);
        }
    }
}

namespace {

struct Step {
    const char* line;
    Percent percent;
    const char* speed;
    const char* eta;
};

void follow(const std::vector<Step>& steps) {
    ConversionMeter meter;
    EXPECT_EQ(meter.progress(), (ConversionProgress{{0, true}, "0x", "Calculating"}));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        const ConversionProgress before = meter.progress();
        const bool changed = meter.feed(step.line);
        const ConversionProgress expected{step.percent, step.speed, step.eta};
        EXPECT_EQ(meter.progress(), expected);
        EXPECT_EQ(changed, before != expected);
    }
}

}  // namespace

TEST(ConversionMeter, KnownDurationRisesToTheEnd) {
    follow({
        {"Input #0, matroska,webm, from '/v/temp_raw_master.mkv':", {0, true}, "0x", "Calculating"},
        {"  Duration: 00:02:00.11, start: 0.000000, bitrate: 2109 kb/s", {0, true}, "0x", "Calculating"},
        {"      DURATION        : 00:02:00.110000000", {0, true}, "0x", "Calculating"},
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    ", {0, true}, "0x",
         "Calculating"},
        // 12.26 of 120.11 s at 1.73x: 107.85 s of media left, 62 s of work.
        {"frame=  298 fps= 42 q=33.0 size=    2304kB time=00:00:12.26 bitrate=1538.7kbits/s speed=1.73x    ",
         {10.2, false}, "1.73x", "1m 2s"},
        {"frame=  890 fps= 45 q=24.0 size=   27136kB time=00:01:00.05 bitrate=7411.1kbits/s speed=1.51x    ",
         {50.0, false}, "1.51x", "40s"},
        // An earlier time never takes the percent back; N/A keeps the speed.
        {"frame=  891 fps= 45 q=24.0 size=   27136kB time=00:00:59.00 bitrate=N/A speed=N/A    ", {50.0, false},
         "1.51x", "40s"},
        // The output may run a little past the input's duration.
        {"frame= 3600 fps= 30 q=-1.0 Lsize=  118810KiB time=00:02:00.20 bitrate=8110.8kbits/s speed=   1x elapsed=0:01:59.49    ",
         {100.0, false}, "1x", "0s"},
    });
    ConversionMeter meter;
    meter.feed("  Duration: 00:00:03.02, start: 0.000000, bitrate: 2109 kb/s");
    meter.finish();
    EXPECT_EQ(meter.progress(), (ConversionProgress{{100, true}, "0x", "0s"}));
}

TEST(ConversionMeter, HoursAndSpeedsInExponentForm) {
    follow({
        {"  Duration: 02:00:00.00, start: 0.000000, bitrate: 2109 kb/s", {0, true}, "0x", "Calculating"},
        // 6600 s of media left at 0.5x: 13200 s of work.
        {"frame= 1500 time=00:10:00.00 bitrate=1538.7kbits/s speed=0.5x", {8.3, false}, "0.5x", "3 h 40 min"},
        {"frame= 1500 time=00:40:00.00 bitrate=1538.7kbits/s speed=1.32x", {33.3, false}, "1.32x", "1 h 0 min"},
        // Past the speed's third digit: still read, and the time left follows it.
        {"frame= 9000 time=01:00:00.00 bitrate=N/A speed=1.8e+03x", {50.0, false}, "1800x", "2s"},
        // An unreadable speed keeps the figures it had and moves the percent.
        {"frame= 9000 time=01:30:00.00 bitrate=N/A speed=???x", {75.0, false}, "1800x", "2s"},
    });
    for (const auto& [seconds, eta] : std::vector<std::pair<double, std::string>>{
             {3599.4, "59m 59s"}, {3600, "1 h 0 min"}, {3723, "1 h 2 min"}, {36000 * 10 + 5, "100 h 0 min"},
             {1e300, "277777 h 46 min"}, {-3, "0s"}}) {
        EXPECT_EQ(conversion_eta(seconds), eta) << seconds;
    }
}

TEST(ConversionMeter, UnknownDurationStaysAtZero) {
    follow({
        {"  Duration: N/A, start: 1.436978, bitrate: N/A", {0, true}, "0x", "Unknown"},
        {"frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    ", {0, true}, "0x",
         "Unknown"},
        {"frame=  200 fps=0.0 q=-1.0 Lsize=     902kB time=00:00:08.01 bitrate= 921.9kbits/s speed=41.4x    ",
         {0, true}, "41.4x", "Unknown"},
        // The output's own "Duration" (a second input it is not) changes nothing.
        {"  Duration: 00:00:08.01, start: 0.000000, bitrate: 921 kb/s", {0, true}, "41.4x", "Unknown"},
    });
    // A zero duration cannot give a share either.
    follow({
        {"  Duration: 00:00:00.00, start: 0.000000, bitrate: N/A", {0, true}, "0x", "Unknown"},
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.51 bitrate=   0.7kbits/s speed=9.17x    ", {0, true},
         "9.17x", "Unknown"},
    });
}

TEST(ConversionMeter, NoProgressBeforeTheFirstPacket) {
    follow({
        {"  Duration: 00:00:08.01, start: -0.007000, bitrate: 399 kb/s", {0, true}, "0x", "Calculating"},
        {"frame=    0 fps=0.0 q=0.0 size=       0kB time=-00:00:00.04 bitrate=N/A speed=N/A    ", {0, true}, "0x",
         "Calculating"},
        {"frame=    0 fps=0.0 q=0.0 size=       0KiB time=N/A bitrate=N/A speed=N/A elapsed=0:00:00.50", {0, true},
         "0x", "Calculating"},
        {"frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.51 bitrate=   0.7kbits/s speed=9.17x    ",
         {6.4, false}, "9.17x", "1s"},
    });
}

namespace {

// ffprobe 5.1's answer for a merged download with a cover picture first.
const char* const PROBED_WITH_COVER = R"({
    "programs": [

    ],
    "streams": [
        {"codec_name": "mjpeg", "codec_type": "video", "pix_fmt": "yuvj420p", "disposition": {"attached_pic": 1}},
        {"codec_name": "h264", "codec_type": "video", "pix_fmt": "yuv420p", "color_transfer": "smpte2084", "disposition": {"attached_pic": 0}},
        {"codec_name": "subrip", "codec_type": "subtitle", "disposition": {"attached_pic": 0}},
        {"codec_name": "aac", "codec_type": "audio", "disposition": {"attached_pic": 0}},
        {"codec_name": "opus", "codec_type": "audio", "disposition": {"attached_pic": 0}}
    ],
    "format": {
        "duration": "3.023000"
    }
})";

MediaStreams streams(std::optional<std::string> video, std::optional<std::string> pixels,
                     std::optional<std::string> audio, std::optional<double> duration,
                     std::optional<std::string> transfer = std::nullopt) {
    return {std::move(video), std::move(pixels), std::move(audio), duration, std::move(transfer)};
}

}  // namespace

TEST(MediaProbe, ReadsFirstVideoAndAudio) {
    const auto media = parse_probe_output(PROBED_WITH_COVER);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->video_codec, "h264");
    EXPECT_EQ(media->video_pixel_format, "yuv420p");
    EXPECT_EQ(media->audio_codec, "aac");
    EXPECT_EQ(media->video_transfer, "smpte2084");
    EXPECT_TRUE(is_hdr(*media));
    ASSERT_TRUE(media->duration);
    EXPECT_DOUBLE_EQ(*media->duration, 3.023);

    const auto silent = parse_probe_output(
        R"({"streams": [{"codec_name": "vp9", "codec_type": "video", "pix_fmt": "yuv420p"}], "format": {"duration": "N/A"}})");
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->video_codec, "vp9");
    EXPECT_FALSE(silent->audio_codec);
    EXPECT_FALSE(silent->duration);
    EXPECT_FALSE(is_hdr(*silent));
    for (const auto& [transfer, hdr] : std::vector<std::pair<const char*, bool>>{
             {"smpte2084", true}, {"arib-std-b67", true}, {"bt709", false}, {"bt2020-10", false}}) {
        EXPECT_EQ(is_hdr(streams("vp9", "yuv420p10le", "opus", 2.0, transfer)), hdr) << transfer;
    }

    for (const char* not_an_answer : {"", "[]", "{\"format\": {}}", "{\"streams\": 3}", "{\"streams\": [", "null"}) {
        SCOPED_TRACE(not_an_answer);
        EXPECT_FALSE(parse_probe_output(not_an_answer));
    }
}

TEST(MediaProbe, CopyOnlyWhatEveryPlayerDecodes) {
    const struct {
        const char* name;
        MediaStreams source;
        bool copy;
    } cases[] = {
        {"H.264 and AAC", streams("h264", "yuv420p", "aac", 3.0), true},
        {"H.264 without sound", streams("h264", "yuv420p", std::nullopt, 3.0), true},
        {"H.264 with an unknown duration", streams("h264", "yuv420p", "aac", std::nullopt), true},
        {"H.264 and Opus", streams("h264", "yuv420p", "opus", 3.0), false},
        {"10-bit H.264", streams("h264", "yuv420p10le", "aac", 3.0), false},
        {"H.264 in 4:4:4", streams("h264", "yuv444p", "aac", 3.0), false},
        {"VP9", streams("vp9", "yuv420p", "aac", 3.0), false},
        {"AV1", streams("av1", "yuv420p", "aac", 3.0), false},
        {"sound only", streams(std::nullopt, std::nullopt, "aac", 3.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(can_copy_into_mp4(c.source), c.copy);
    }
}

TEST(MediaProbe, ResultMustHoldWhatTheSourceHeld) {
    const MediaStreams source = streams("h264", "yuv420p", "aac", 3.023);
    const MediaStreams silent = streams("h264", "yuv420p", std::nullopt, 3.023);
    const MediaStreams undated = streams("h264", "yuv420p", "aac", std::nullopt);
    const struct {
        const char* name;
        const MediaStreams& source;
        MediaStreams result;
        std::optional<std::string> fault;
    } cases[] = {
        {"the same streams", source, streams("h264", "yuv420p", "aac", 3.042), std::nullopt},
        {"half a second shorter", source, streams("h264", "yuv420p", "aac", 2.523), std::nullopt},
        {"no video", source, streams(std::nullopt, std::nullopt, "aac", 3.0), "its video is not H.264"},
        {"sound lost", source, streams("h264", "yuv420p", std::nullopt, 3.0), "its sound is not AAC"},
        {"much shorter", source, streams("h264", "yuv420p", "aac", 1.0), "its duration differs from the download's"},
        {"no duration", source, streams("h264", "yuv420p", "aac", std::nullopt), "its duration is unknown"},
        {"10-bit", source, streams("h264", "yuv420p10le", "aac", 3.0), "its video is not in 8-bit 4:2:0"},
        {"4:4:4", source, streams("h264", "yuv444p", "aac", 3.0), "its video is not in 8-bit 4:2:0"},
        {"a silent source stays silent", silent, streams("h264", "yuv420p", std::nullopt, 3.0), std::nullopt},
        {"a source of unknown length", undated, streams("h264", "yuv420p", "aac", 9.0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mp4_fault(c.source, c.result), c.fault);
    }
}

TEST(MediaProbe, AMergedMp4IsTheResultOnlyWhenEveryPlayerTakesIt) {
    const struct {
        const char* name;
        MediaStreams merged;
        std::optional<std::string> fault;
    } cases[] = {
        {"H.264 and AAC", streams("h264", "yuv420p", "aac", 30.0), std::nullopt},
        {"H.264 without sound", streams("h264", "yuv420p", std::nullopt, 30.0), std::nullopt},
        {"H.264 in 4:4:4", streams("h264", "yuv444p", "aac", 30.0), "its video is not in 8-bit 4:2:0"},
        {"AV1 and AAC", streams("av1", "yuv420p", "aac", 30.0), "its video is not H.264"},
        {"H.264 and Opus", streams("h264", "yuv420p", "opus", 30.0), "its sound is not AAC"},
        {"no duration", streams("h264", "yuv420p", "aac", std::nullopt), "its duration is unknown"},
        {"an empty file", streams("h264", "yuv420p", "aac", 0.0), "its duration is unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merged_mp4_fault(c.merged), c.fault);
    }
}

TEST(FfmpegFilters, FindsANameInTheListing) {
    // Debian 12's FFmpeg 5.1, abridged.
    const char* const listing =
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  | = Source or sink filter\n"
        " ... tonemap_opencl    V->V       Perform HDR to SDR conversion with tonemapping.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " .SC zscale            V->V       Apply resizing, colorspace and bit depth conversion.";
    EXPECT_TRUE(lists_filter(listing, "zscale"));
    EXPECT_TRUE(lists_filter(listing, "tonemap"));
    // Names in other names or in the descriptions do not count.
    EXPECT_FALSE(lists_filter(listing, "tonemap_vaapi"));
    EXPECT_FALSE(lists_filter(listing, "opencl"));
    EXPECT_FALSE(lists_filter(listing, "HDR"));
    EXPECT_FALSE(lists_filter(listing, "scale"));
    EXPECT_FALSE(lists_filter("", "zscale"));
}

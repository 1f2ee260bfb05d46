#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "download/progress/progress.h"
#include "download/progress/progress_stream.h"
#include "download/ytdlp/ytdlp_output.h"

using namespace orvane::download;

namespace {

ProgressReport downloading() {
    ProgressReport r;
    r.kind = "downloading";
    return r;
}

}  // namespace

TEST(ProgressHook, WordsSpeedTimeLeftAndPercent) {
    struct Case {
        const char* name;
        ProgressReport report;
        std::string speed, eta;
        Percent percent;
    };
    auto with = [](auto change) {
        ProgressReport r = downloading();
        change(r);
        return r;
    };
    const Case cases[] = {
        {"speed 2048", with([](auto& r) { r.speed = 2048; }), "2.0 KB/s", "Calculating", {0, false}},
        {"speed at threshold", with([](auto& r) { r.speed = 1048576; }), "1024.0 KB/s", "Calculating", {0, false}},
        {"speed in MB", with([](auto& r) { r.speed = 1.4 * 1048576; }), "1.4 MB/s", "Calculating", {0, false}},
        {"no speed", downloading(), "0 KB/s", "Calculating", {0, false}},
        {"zero speed, padded text", with([](auto& r) { r.speed = 0; r.speed_text = "  0.00B/s "; }), "0.00B/s", "Calculating", {0, false}},
        {"eta 125", with([](auto& r) { r.eta = 125; }), "0 KB/s", "2m 5s", {0, false}},
        {"eta 60", with([](auto& r) { r.eta = 60; }), "0 KB/s", "1m 0s", {0, false}},
        {"eta 59", with([](auto& r) { r.eta = 59; }), "0 KB/s", "59s", {0, false}},
        {"eta 0 beats text", with([](auto& r) { r.eta = 0; r.eta_text = "00:07"; }), "0 KB/s", "0s", {0, false}},
        {"past an hour", with([](auto& r) { r.eta = 62 * 60 + 5; }), "0 KB/s", "1 h 2 min", {0, false}},
        {"hours and minutes", with([](auto& r) { r.eta = 130 * 60 + 26; }), "0 KB/s", "2 h 10 min", {0, false}},
        {"unknown speed says nothing", with([](auto& r) { r.speed_text = " Unknown B/s "; }), "", "Calculating", {0, false}},
        {"eta text", with([](auto& r) { r.eta_text = " Unknown "; }), "0 KB/s", "Unknown", {0, false}},
        {"1 of 3", with([](auto& r) { r.downloaded_bytes = 1; r.total_bytes = 3; }), "0 KB/s", "Calculating", {33.3, false}},
        {"2 of 3", with([](auto& r) { r.downloaded_bytes = 2; r.total_bytes = 3; }), "0 KB/s", "Calculating", {66.7, false}},
        {"1 of 400, tie to even", with([](auto& r) { r.downloaded_bytes = 1; r.total_bytes = 400; }), "0 KB/s", "Calculating", {0.2, false}},
        {"estimate when exact is zero", with([](auto& r) { r.downloaded_bytes = 500; r.total_bytes = 0; r.total_bytes_estimate = 1000; }), "0 KB/s", "Calculating", {50.0, false}},
        {"not capped", with([](auto& r) { r.downloaded_bytes = 1050; r.total_bytes_estimate = 1000; }), "0 KB/s", "Calculating", {105.0, false}},
        {"text with blanks", with([](auto& r) { r.percent_text = "  45.3% "; }), "0 KB/s", "Calculating", {45.3, false}},
        {"text after colour", with([](auto& r) { r.percent_text = "\x1b[0;94m 45.3%"; }), "0 KB/s", "Calculating", {45.3, false}},
        {"colour glued after", with([](auto& r) { r.percent_text = "45.3%\x1b[0m"; }), "0 KB/s", "Calculating", {7, true}},
        {"not a number", with([](auto& r) { r.percent_text = "N/A"; }), "0 KB/s", "Calculating", {7, true}},
        {"infinite text ignored", with([](auto& r) { r.percent_text = "1e400%"; }), "0 KB/s", "Calculating", {7, true}},
        {"nan text ignored", with([](auto& r) { r.percent_text = "nan%"; }), "0 KB/s", "Calculating", {7, true}},
        {"exponent text", with([](auto& r) { r.percent_text = "4.5e1%"; }), "0 KB/s", "Calculating", {45.0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressRecord record;
        record.status = "processing";
        record.percent = {7, true};  // a previous value, to see it kept
        apply_progress_report(record, c.report);
        EXPECT_EQ(record.status, "downloading");
        EXPECT_EQ(record.speed, c.speed);
        EXPECT_EQ(record.eta, c.eta);
        EXPECT_EQ(record.percent, c.percent);
    }
}

TEST(ProgressHook, FinishedAndOtherKinds) {
    ProgressRecord record;
    record.status = "downloading";
    record.speed = "1.0 KB/s";
    record.eta = "5s";
    ProgressReport finished;
    finished.kind = "finished";
    finished.speed = 99999;
    apply_progress_report(record, finished);
    EXPECT_EQ(record.status, "processing");
    EXPECT_EQ(record.percent, (Percent{100, true}));
    EXPECT_EQ(record.speed, "1.0 KB/s");
    EXPECT_EQ(record.eta, "5s");

    const ProgressRecord before = record;
    ProgressReport other;
    other.kind = "error";
    other.speed = 5;
    apply_progress_report(record, other);
    EXPECT_EQ(record, before);

    apply_progress_report(record, downloading());
    EXPECT_EQ(record.status, "downloading");
}

// A video fetched as picture and sound: two runs of parts "<stem>.f<id>.<ext>",
// the picture first; a download in one part names no stream.
TEST(ProgressHook, StreamOfATwoPartDownload) {
    const auto report = [](const char* kind, const char* file) {
        ProgressReport r = downloading();
        r.kind = kind;
        r.filename = file;
        return r;
    };
    struct Step {
        ProgressReport report;
        const char* stream;
    };
    const Step steps[] = {
        {report("downloading", "/w/temp_raw_master.fhls-2500.mp4.part"), "video"},
        {report("downloading", "/w/temp_raw_master.fhls-2500.mp4.part"), "video"},
        {report("finished", "/w/temp_raw_master.fhls-2500.mp4"), "video"},
        {report("downloading", "/w/temp_raw_master.fhls-aud-English.mp4"), "audio"},
        {report("finished", "/w/temp_raw_master.fhls-aud-English.mp4"), "audio"},
    };
    ProgressStore store;
    store.reset();
    for (const Step& step : steps) {
        store.apply(step.report);
        EXPECT_EQ(store.snapshot().stream, step.stream) << *step.report.filename;
    }
    store.set_converting({});
    EXPECT_EQ(store.snapshot().stream, "");
    // The next download starts over.
    store.reset();
    store.apply(report("downloading", "/w/temp_raw_master.f137.mp4"));
    EXPECT_EQ(store.snapshot().stream, "video");
    for (const char* single : {"/w/temp_raw_audio.webm", "/w/temp_raw_master.mp4.part", "/w/Clip.f.mp4", "f1.mp4"}) {
        ProgressRecord record;
        apply_progress_report(record, report("downloading", single));
        EXPECT_EQ(record.stream, "") << single;
    }
}

TEST(ProgressStore, ResetAndStatus) {
    ProgressStore store;
    EXPECT_EQ(store.snapshot(), ProgressRecord{});
    store.reset();
    const auto reset = store.snapshot();
    EXPECT_EQ(reset.status, "downloading");
    EXPECT_EQ(reset.percent, (Percent{0, true}));
    store.set_status("idle");
    EXPECT_EQ(store.snapshot().status, "idle");
}

TEST(ProgressEvent, ExactBytes) {
    ProgressRecord record;
    record.status = "downloading";
    EXPECT_EQ(progress_event(record),
              "data: {\"status\": \"downloading\", \"percent\": 0, \"speed\": \"0 KB/s\", \"eta\": \"Calculating\"}\n\n");
    record.percent = {45.3, false};
    record.speed = "1.4 MB/s";
    record.eta = "2m 5s";
    EXPECT_EQ(progress_event(record),
              "data: {\"status\": \"downloading\", \"percent\": 45.3, \"speed\": \"1.4 MB/s\", \"eta\": \"2m 5s\"}\n\n");
    record.status = "processing";
    record.percent = {100, false};
    record.speed = "\u00b5B/s";
    EXPECT_EQ(progress_event(record),
              "data: {\"status\": \"processing\", \"percent\": 100.0, \"speed\": \"\\u00b5B/s\", \"eta\": \"2m 5s\"}\n\n");
}

// The page tells "still reading the page" from "fetching" and shows bytes
// done of total: both come with the downloader's reports and go with the
// reset, and the events of /progress-stream keep their four keys.
TEST(ProgressStore, ReportedAndBytesFollowTheReports) {
    ProgressStore store;
    store.reset();
    EXPECT_FALSE(store.snapshot().reported);

    ProgressReport report;
    report.kind = "downloading";
    report.downloaded_bytes = 1536;
    report.total_bytes_estimate = 3072.4;
    store.apply(report);
    auto record = store.snapshot();
    EXPECT_TRUE(record.reported);
    EXPECT_EQ(record.downloaded_bytes, 1536);
    EXPECT_EQ(record.total_bytes, 3072.4);
    EXPECT_EQ(progress_event(record),
              "data: {\"status\": \"downloading\", \"percent\": 50.0, \"speed\": \"0 KB/s\", \"eta\": \"Calculating\"}\n\n");

    // No total, or one no file has: only what is known is kept.
    for (const double bad : {0.0, -1.0, 1e300, std::numeric_limits<double>::infinity()}) {
        report.total_bytes_estimate = bad;
        report.total_bytes.reset();
        store.apply(report);
        record = store.snapshot();
        EXPECT_FALSE(record.total_bytes) << bad;
        EXPECT_EQ(record.downloaded_bytes, 1536);
    }

    store.set_converting({{12.5, false}, "1.5x", "3s"});
    const auto converting = store.snapshot();
    EXPECT_TRUE(converting.reported);
    EXPECT_FALSE(converting.downloaded_bytes);
    EXPECT_FALSE(converting.total_bytes);

    store.reset();
    EXPECT_FALSE(store.snapshot().reported);
    EXPECT_FALSE(store.snapshot().downloaded_bytes);

    ProgressReport finished;
    finished.kind = "finished";
    store.apply(finished);
    EXPECT_TRUE(store.snapshot().reported);
}

TEST(ProgressLine, ReadsTheReportsDownloaderPrints) {
    // Lines as the downloader prints them through our progress template.
    const std::string http_line = std::string(PROGRESS_MARKER) +
        R"({"status": "downloading", "downloaded_bytes": 1024, "total_bytes": 1048576, "tmpfilename": "/x/a.m4a.part", "eta": null, "speed": null, "elapsed": 0.01, "_eta_str": "Unknown", "_speed_str": " Unknown B/s", "_percent_str": "  0.1%"})";
    const auto http = parse_progress_line(http_line);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->kind, "downloading");
    EXPECT_EQ(http->total_bytes, 1048576);
    EXPECT_EQ(http->total_bytes_estimate, std::nullopt);
    EXPECT_EQ(http->downloaded_bytes, 1024);
    EXPECT_EQ(http->speed, std::nullopt);
    EXPECT_EQ(http->eta, std::nullopt);
    EXPECT_EQ(http->speed_text, " Unknown B/s");
    EXPECT_EQ(http->percent_text, "  0.1%");

    const auto hls = parse_progress_line(std::string(PROGRESS_MARKER) +
        R"({"status": "downloading", "downloaded_bytes": 5000, "total_bytes_estimate": 20000.5, "speed": 3000.25, "eta": 7, "fragment_index": 2})");
    ASSERT_TRUE(hls);
    EXPECT_EQ(hls->total_bytes, std::nullopt);
    EXPECT_EQ(hls->total_bytes_estimate, 20000.5);
    EXPECT_EQ(hls->eta, 7);

    const auto finished = parse_progress_line(std::string(PROGRESS_MARKER) +
        R"({"downloaded_bytes": 100, "total_bytes": 100, "status": "finished", "_percent_str": "100.0%"})");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->kind, "finished");

    for (const std::string& bad : {
             std::string("[download]  12.0% of 1MiB"),
             std::string(PROGRESS_MARKER) + "not json",
             std::string(PROGRESS_MARKER) + "[1, 2]",
             std::string(PROGRESS_MARKER) + R"({"status": 5})",
             std::string(PROGRESS_MARKER) + R"({"status": "downloading", "eta": 1e400})",
             std::string(ITEM_MARKER) + R"({"status": "downloading"})",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_progress_line(bad));
    }
    // Wrongly typed fields count as missing.
    const auto odd = parse_progress_line(std::string(PROGRESS_MARKER) +
        R"({"status": "downloading", "speed": "fast", "eta": 1e300, "_eta_str": 3})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->speed, std::nullopt);
    EXPECT_EQ(odd->eta, 1000000000000000);
    EXPECT_EQ(odd->eta_text, std::nullopt);
}

TEST(ItemLine, TitleAndPathAndErrors) {
    const auto item = parse_item_line(std::string(ITEM_MARKER) +
        R"j({"title": "Short Song (1)", "filepath": "/d/Short Song (1).mp3"})j");
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["filepath"], "/d/Short Song (1).mp3");
    EXPECT_FALSE(parse_item_line(R"({"title": "x"})"));
    EXPECT_EQ(parse_error_line("ERROR: Unsupported URL: http://x"), "Unsupported URL: http://x");
    EXPECT_EQ(parse_error_line("WARNING: something"), std::nullopt);
}

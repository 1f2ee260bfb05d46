#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/download_notices.h"

using orvane::desktop::DownloadNotices;
using orvane::desktop::EndedTally;
using orvane::desktop::PageFocus;
using orvane::download::FinishedDownload;
using orvane::download::ItemState;
using orvane::platform::AwakeHold;
using orvane::platform::DesktopNotice;

namespace {

FinishedDownload ended(const char* title, ItemState state, bool queue_empty) {
    FinishedDownload e;
    e.title = title;
    e.state = state;
    e.queue_empty = queue_empty;
    e.folder = "/music";
    if (state == ItemState::done) e.file = std::string("/music/") + title + ".mp3";
    if (state == ItemState::failed) e.error = "The site could not be reached.";
    return e;
}

}  // namespace

// One notice per end, none for a cancel, and one for all of them instead of
// the last one's when the queue runs empty after several.
TEST(DownloadNotices, WhatEachEndSays) {
    struct Case {
        const char* name;
        std::vector<FinishedDownload> ends;
        std::vector<DesktopNotice> expected;
    };
    const Case cases[] = {
        {"one saved", {ended("Song", ItemState::done, true)}, {{"Song", "Saved", "/music/Song.mp3"}}},
        {"one failed", {ended("Song", ItemState::failed, true)},
         {{"Song", "The site could not be reached.", "/music"}}},
        {"cancelled", {ended("Song", ItemState::cancelled, true)}, {}},
        {"several, then empty",
         {ended("A", ItemState::done, false), ended("B", ItemState::failed, false), ended("C", ItemState::done, true)},
         {{"A", "Saved", "/music/A.mp3"},
          {"B", "The site could not be reached.", "/music"},
          {"Downloads finished", "2 saved, 1 failed. Last: C \u2013 Saved", "/music/C.mp3"}}},
        {"a cancel last still sums up",
         {ended("A", ItemState::done, false), ended("B", ItemState::done, false),
          ended("C", ItemState::cancelled, true)},
         {{"A", "Saved", "/music/A.mp3"},
          {"B", "Saved", "/music/B.mp3"},
          {"Downloads finished", "2 saved. Last: C \u2013 Cancelled", "/music"}}},
        {"the tally starts over after idle",
         {ended("A", ItemState::done, true), ended("B", ItemState::done, true)},
         {{"A", "Saved", "/music/A.mp3"}, {"B", "Saved", "/music/B.mp3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DesktopNotice> shown;
        PageFocus focus;
        DownloadNotices notices(
            focus, [] { return true; }, [&shown](const DesktopNotice& n) { shown.push_back(n); },
            [] { return std::unique_ptr<AwakeHold>(); });
        for (const auto& e : c.ends) notices.download_ended(e);
        ASSERT_EQ(shown.size(), c.expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].title, c.expected[i].title);
            EXPECT_EQ(shown[i].body, c.expected[i].body);
            EXPECT_EQ(shown[i].reveal, c.expected[i].reveal);
        }
    }
}

// Off in the settings, or the page in front: nothing shown. The computer is
// kept awake from the first start until the queue is idle, with one hold.
TEST(DownloadNotices, SettingFocusAndTheAwakeHold) {
    struct Hold final : AwakeHold {
        explicit Hold(int& live) : live_(live) { ++live_; }
        ~Hold() override { --live_; }
        int& live_;
    };
    int live = 0;
    int taken = 0;
    bool enabled = true;
    int shown = 0;
    PageFocus focus;
    DownloadNotices notices(
        focus, [&enabled] { return enabled; }, [&shown](const DesktopNotice&) { ++shown; },
        [&] {
            ++taken;
            return std::make_unique<Hold>(live);
        });
    notices.download_started();
    EXPECT_EQ(live, 1);
    notices.download_ended(ended("A", ItemState::done, false));
    EXPECT_EQ(live, 1);
    notices.download_started();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(taken, 1);
    notices.download_ended(ended("B", ItemState::done, true));
    EXPECT_EQ(live, 0);
    EXPECT_EQ(shown, 2);

    focus.report(true);
    notices.download_ended(ended("C", ItemState::done, true));
    EXPECT_EQ(shown, 2);
    focus.report(false);
    enabled = false;
    notices.download_ended(ended("D", ItemState::done, true));
    EXPECT_EQ(shown, 2);
    enabled = true;
    notices.download_ended(ended("E", ItemState::failed, true));
    EXPECT_EQ(shown, 3);
}

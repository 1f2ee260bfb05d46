#include "platform/linux/file_uri.h"

#include <gtest/gtest.h>

namespace {

using orvane::platform::linux_desktop::absolute_item;
using orvane::platform::linux_desktop::file_uri;

TEST(FileUri, PercentEncodesAllButUnreservedAndSlash) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/ana/Music/song.mp3", "file:///home/ana/Music/song.mp3"},
        {"/home/ana/My Music/a b.mp3", "file:///home/ana/My%20Music/a%20b.mp3"},
        // UTF-8 bytes one by one, upper-case hex
        {"/srv/vidéos/été.mp4", "file:///srv/vid%C3%A9os/%C3%A9t%C3%A9.mp4"},
        {"/x/\xe6\x97\xa5\xe6\x9c\xac.mp3", "file:///x/%E6%97%A5%E6%9C%AC.mp3"},
        // characters a URI reader would take as syntax
        {"/x/100% #1?.mp3", "file:///x/100%25%20%231%3F.mp3"},
        {"/x/a;b=c&d+e,f'(g)!h$@i:j.mp3", "file:///x/a%3Bb%3Dc%26d%2Be%2Cf%27%28g%29%21h%24%40i%3Aj.mp3"},
        {"/x/back\\slash \"quoted\".mp3", "file:///x/back%5Cslash%20%22quoted%22.mp3"},
        {"/x/tab\there\nnewline", "file:///x/tab%09here%0Anewline"},
        {"/x/-~_.mp3", "file:///x/-~_.mp3"},
        {"/", "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_uri(c.path), c.uri);
    }
}

TEST(FileUri, AbsoluteItemResolvesAgainstTheWorkingFolder) {
    const struct {
        const char* item;
        const char* absolute;
    } cases[] = {
        {"/data/a/./b/../c.mp3", "/data/a/c.mp3"},
        {"/data//a///c.mp3", "/data/a/c.mp3"},
        {"/data/folder/", "/data/folder"},
        {"/", "/"},
        {"/..", "/"},
        {"song.mp3", "/work/dir/song.mp3"},
        {"../up.mp3", "/work/up.mp3"},
        {"./-rf", "/work/dir/-rf"},  // never an option once absolute
        {"-rf", "/work/dir/-rf"},
        {".", "/work/dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(absolute_item(c.item, "/work/dir").string(), c.absolute);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/line_splitter.h"

using orvane::platform::LineSink;
using orvane::platform::LineSplitter;

namespace {

// Feeds `stream` in pieces of at most `piece` bytes and collects the lines.
std::vector<std::string> split(const std::string& stream, std::size_t piece) {
    std::vector<std::string> lines;
    const LineSink sink = [&](std::string_view line) { lines.emplace_back(line); };
    LineSplitter splitter(sink);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        splitter.feed(stream.data() + at, std::min(piece, stream.size() - at));
    }
    splitter.finish();
    return lines;
}

}  // namespace

TEST(LineSplitter, EveryLineEndAtEveryCut) {
    struct Case {
        std::string stream;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"frame=1\rframe=2\rframe=3\r", {"frame=1", "frame=2", "frame=3"}},
        {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"no line end", {"no line end"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Every piece size, so a read can end between '\r' and '\n' anywhere.
        for (std::size_t piece = 1; piece <= c.stream.size() + 1; ++piece) {
            SCOPED_TRACE(testing::Message() << '"' << c.stream << "\" in pieces of " << piece);
            EXPECT_EQ(split(c.stream, piece), c.lines);
        }
    }
}

// An encoder's status redrawn with carriage returns for a long run: each
// redraw is a line of its own, never one line that keeps growing.
TEST(LineSplitter, LongCarriageReturnStream) {
    std::string stream;
    constexpr int REDRAWS = 200000;
    for (int i = 0; i < REDRAWS; ++i) stream += "frame=" + std::to_string(i) + " fps=25 speed=1.0x\r";
    stream += "done\n";
    const std::vector<std::string> lines = split(stream, 4096);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(REDRAWS + 1));
    EXPECT_EQ(lines[0], "frame=0 fps=25 speed=1.0x");
    EXPECT_EQ(lines[123456], "frame=123456 fps=25 speed=1.0x");
    EXPECT_EQ(lines.back(), "done");
}

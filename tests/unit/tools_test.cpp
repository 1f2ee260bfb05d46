// Tool lookup, tool status, checksums, the release address rules, the
// checked fetch, the fetch job and the runs of the tools' programs.

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/http_get.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/local_http_server.h"
#include "support/portable.h"
#include "tools/fetch_job.h"
#include "tools/ffmpeg_fetch.h"
#include "tools/program_run.h"
#include "tools/release_fetch.h"
#include "tools/sha256.h"
#include "tools/status_cache.h"
#include "tools/tool_lookup.h"
#include "tools/tool_report.h"
#include "tools/ytdlp_update.h"

namespace {

using namespace orvane::tools;
using namespace std::chrono;
namespace fs = std::filesystem;

// Input lengths are picked for SHA-256's padding, which adds one marker byte and an 8-byte length
// to a 64-byte block. 55 bytes make 55 + 1 + 8 = 64 and end in one block, 56 make 65 and spill
// into a second, and 64 fill a block so that the padding gets one of its own. The million-byte
// input runs through many blocks.
TEST(Sha256, StandardVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes: the padding fits in the block or needs another.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters so that a failure on the million-byte input doesn't print all of
        // it. substr(0, 20) is also valid on the empty input.
        SCOPED_TRACE(c.input.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.input), c.digest);
    }
}

TEST(Sha256, FileInPiecesEqualsWhole) {
    const fs::path file = fs::temp_directory_path() / "orvane-sha-test.bin";
    std::string data;
    // 7 is odd, so i * 7 cut to a byte goes through all 256 values before it repeats. The data
    // thus holds zero bytes, line feeds and carriage returns, which is why the file has to be
    // written in binary mode.
    for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>(i * 7));
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // file is read back for its digest.
    std::ofstream(file, std::ios::binary) << data;
    EXPECT_EQ(sha256_file_hex(file), sha256_hex(data));
    fs::remove(file);
    // A file that can't be opened gives no digest at all. The digest of empty input would look
    // like a valid result.
    EXPECT_EQ(sha256_file_hex(file), std::nullopt);
}

TEST(ListedChecksum, OnlyTheExactName) {
    // The third digest is in capitals on purpose: the lookup below has to return it in lower case,
    // so that it can be compared with what sha256_hex prints.
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'C');
    // The four lines differ in form: two spaces before the name, a CRLF line end, the " *" that
    // sha256sum writes for binary mode, and a first field that isn't 64 hex digits.
    const std::string sums = a + "  yt-dlp_linux_aarch64\n" + b + "  yt-dlp_linux\r\n" + c +
                             " *yt-dlp.exe\n" + "xyz  yt-dlp_macos\n";
    // The aarch64 line comes first and begins with the wanted name, so a match on the beginning
    // would return a instead of b. The carriage return at the end of the right line must not count
    // as part of the name.
    EXPECT_EQ(listed_checksum(sums, "yt-dlp_linux"), b);
    EXPECT_EQ(listed_checksum(sums, "yt-dlp_linux_aarch64"), a);
    EXPECT_EQ(listed_checksum(sums, "yt-dlp.exe"), std::string(64, 'c'));
    // A name that is merely the beginning of listed names finds nothing.
    EXPECT_EQ(listed_checksum(sums, "yt-dlp"), std::nullopt);
    EXPECT_EQ(listed_checksum(sums, "yt-dlp_macos"), std::nullopt);  // not a digest
    EXPECT_EQ(listed_checksum("", "yt-dlp_linux"), std::nullopt);
}

TEST(ReleaseSource, OnlyLocalPlainHttpReplacesTheRealHost) {
    // A null pointer means that no other host was asked for. That differs from the empty string,
    // which is refused below as a bad value.
    const ReleaseSource real = release_source(nullptr);
    EXPECT_EQ(real.error, "");
    EXPECT_FALSE(real.loopback_http);
    EXPECT_EQ(release_address(real, "yt-dlp_linux"),
              "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux");

    // An accepted local host replaces just the scheme, host and port. The path behind it stays the
    // same as on the real host, so a local server has to offer the same paths.
    const ReleaseSource local = release_source("http://127.0.0.1:8123");
    EXPECT_EQ(local.error, "");
    EXPECT_TRUE(local.loopback_http);
    EXPECT_EQ(release_address(local, "SHA2-256SUMS"),
              "http://127.0.0.1:8123/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS");
    // The nightly builds come from their own releases on the same host.
    EXPECT_EQ(release_address(real, "yt-dlp_linux", YtdlpChannel::nightly),
              "https://github.com/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/yt-dlp_linux");
    EXPECT_EQ(release_address(local, "SHA2-256SUMS", YtdlpChannel::nightly),
              "http://127.0.0.1:8123/yt-dlp/yt-dlp-nightly-builds/releases/latest/download/SHA2-256SUMS");
    // The port may be left out.
    EXPECT_EQ(release_source("http://127.0.0.1").error, "");

    // The refused values each break one part of the rule: https or another scheme, a host name in
    // place of the address, another address, a path after the port, or a longer host name that
    // begins with 127.0.0.1. In the forms with "@", a URL takes what stands before the sign as
    // user information, so the request would go to evil.test although the text starts with the
    // loopback address.
    for (const char* refused :
         {"", "https://github.com", "http://localhost:8123", "http://127.0.0.1:8123/x",
          "http://127.0.0.1.example.com", "http://127.0.0.1:@evil.test", "https://127.0.0.1:8123",
          "ftp://127.0.0.1", "http://10.0.0.1:80", "http://127.0.0.1:80@evil.test"}) {
        SCOPED_TRACE(refused);
        const ReleaseSource source = release_source(refused);
        EXPECT_NE(source.error, "");
        // The message has to name the variable, so that whoever set it knows which value to
        // correct.
        EXPECT_NE(source.error.find("ORVANE_TEST_RELEASE_HOST"), std::string::npos);
    }
}

TEST(FfmpegFetch, AddressesChecksumLineAndMembers) {
    // The word order differs from the yt-dlp addresses: here it is releases/download/latest, where
    // "latest" stands in the place of a release tag, and there it is releases/latest/download. The
    // two can't share one path pattern.
    EXPECT_EQ(ffmpeg_release_address(release_source(nullptr), FFMPEG_ZIP_FILE),
              "https://github.com/yt-dlp/FFmpeg-Builds/releases/download/latest/"
              "ffmpeg-master-latest-win64-gpl.zip");
    EXPECT_EQ(ffmpeg_release_address(release_source("http://127.0.0.1:8123"), FFMPEG_SUMS_FILE),
              "http://127.0.0.1:8123/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256");

    // The release lists many builds whose names begin alike.
    const std::string wanted(64, 'b');
    // The wanted entry is third. The ".zip.sig" line before it begins with the complete wanted
    // name, so a search for the name as a beginning would return the digest of c's.
    const std::string sums = std::string(64, 'a') + "  ffmpeg-master-latest-win64-gpl-shared.zip\n" +
                             std::string(64, 'c') + "  ffmpeg-master-latest-win64-gpl.zip.sig\n" + wanted +
                             "  ffmpeg-master-latest-win64-gpl.zip\n" + std::string(64, 'd') +
                             "  ffmpeg-master-latest-winarm64-gpl.zip\n";
    EXPECT_EQ(listed_checksum(sums, FFMPEG_ZIP_FILE), wanted);

    // The names include the folder inside the archive and use forward slashes, as ZIP entries do.
    // tar compares them with the entries as they are written there.
    EXPECT_EQ(ffmpeg_zip_members(),
              (std::vector<std::string>{"ffmpeg-master-latest-win64-gpl/bin/ffmpeg.exe",
                                        "ffmpeg-master-latest-win64-gpl/bin/ffprobe.exe"}));
    // Every path is an argument of its own, so spaces need no quoting. The members come last, and
    // tar then unpacks those alone and not the whole archive.
    const auto command = zip_extract_command("tar.exe", "in.zip", "out", {"a/x.exe", "a/y.exe"});
    EXPECT_EQ(command, (std::vector<std::string>{"tar.exe", "-x", "-f", "in.zip", "-C", "out", "a/x.exe",
                                                 "a/y.exe"}));
}

// The first case has both a refused source and a missing tar, and the message is about the source,
// so the source is checked first. The second has an acceptable source, which lets the check reach
// tar.
TEST(FfmpegFetch, FailsBeforeAnyRequestWithoutSourceOrTar) {
    const fs::path root = fs::temp_directory_path() / "orvane-ffmpeg-fetch-test";
    // Clears what an interrupted earlier run may have left: the folder's name is fixed, and the
    // last check needs the tools folder to be absent at the start.
    fs::remove_all(root);
    const ToolFolder places{root / "tools", root / "update.lock"};
    const struct {
        const char* test_host;
        fs::path tar;
        const char* says;
    } cases[] = {
        // Port 9 on loopback: nothing listens, and nothing may be asked anyway.
        {"http://localhost:9", root / "missing-tar", "ORVANE_TEST_RELEASE_HOST"},
        {"http://127.0.0.1:9", root / "missing-tar", "missing-tar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const auto result = fetch_ffmpeg(release_source(c.test_host), places, c.tar, nullptr);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find("FFmpeg could not be fetched"), std::string::npos);
        EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
    }
    // Both checks come before the tools folder is made, so a fetch that can't begin leaves nothing
    // on disk.
    EXPECT_FALSE(fs::exists(places.tools_folder));
    fs::remove_all(root);
}

TEST(YtdlpVersion, AgeAndRuntimeNeed) {
    // A fixed day keeps the ages constant. From 2026.10.26 there are 5 days left in October, 30 in
    // November and 20 in December, which makes 55.
    const sys_days today = sys_days{2026y / December / 20};
    // 2025.11.12 is the first version that needs a runtime, and the day before it does not. Outer
    // blanks are ignored, but other text before the date, a missing day or a date that doesn't
    // exist, such as 30 February, makes the version unreadable.
    const struct {
        const char* version;
        std::optional<int> age;
        bool needs_runtime;
    } cases[] = {
        {"2026.10.26", 55, true},
        {"2026.12.20", 0, true},
        {"2025.11.12", 403, true},
        {"2025.11.11", 404, false},
        {"2025.11.12.233016", 403, true},  // nightly builds add a time
        {"2023.03.04", 1387, false},
        {"  2026.10.26\n", 55, true},
        {"2026.02.30", std::nullopt, false},
        {"yt-dlp 2026.10.26", std::nullopt, false},
        {"2026.10", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(ytdlp_age_days(c.version, today), c.age);
        // An unreadable version counts as not needing a runtime, so the answer is a plain false
        // and not a third state.
        EXPECT_EQ(ytdlp_needs_js_runtime(c.version), c.needs_runtime);
    }
}

// The value has the form name:path. It is given when the yt-dlp version is known and recent enough
// and the runtime is found and supported; otherwise there is no value, and so no option to pass.
TEST(YtdlpVersion, JsRuntimesOptionOnlyForARuntimeYtdlpTakes) {
    // Found, no verdict (a yt-dlp that prints none): as before, all but Deno.
    const RuntimeState node{true, "node", "/usr/bin/node", "v20.1.0", true, std::nullopt, false};
    const RuntimeState deno{true, "deno", "/opt/deno", "deno 2.1.0", true, std::nullopt, false};
    const RuntimeState quickjs{true, "quickjs", "/usr/bin/qjs", std::nullopt, true, std::nullopt, false};
    // With yt-dlp's verdict.
    const RuntimeState judged_deno{true, "deno", "/opt/deno", "deno 2.9.6", true, "2.9.6", true};
    // Found and with a known version, but turned down by yt-dlp. The supported flag alone keeps it
    // from being passed on.
    const RuntimeState refused_node{true, "node", "/usr/bin/node", "v20.20.2", false, "20.20.2", true};
    const RuntimeState none{};
    EXPECT_EQ(js_runtimes_value("2026.10.26", node), "node:/usr/bin/node");
    EXPECT_EQ(js_runtimes_value("2026.10.26", quickjs), "quickjs:/usr/bin/qjs");
    EXPECT_EQ(js_runtimes_value("2026.10.26", deno), std::nullopt);
    // The same path as the unjudged Deno above, but yt-dlp's verdict is now there, and with it
    // Deno is named like the others.
    EXPECT_EQ(js_runtimes_value("2026.10.26", judged_deno), "deno:/opt/deno");
    EXPECT_EQ(js_runtimes_value("2026.10.26", refused_node), std::nullopt);
    EXPECT_EQ(js_runtimes_value("2026.10.26", none), std::nullopt);
    EXPECT_EQ(js_runtimes_value("2025.10.22", node), std::nullopt);  // would reject the option
    // Without a yt-dlp version nothing shows that the option would be understood, so it is left
    // out.
    EXPECT_EQ(js_runtimes_value(std::nullopt, node), std::nullopt);
}

TEST(RuntimeVerdicts, ReadFromYtdlpsHeaderLine) {
    using V = std::vector<RuntimeVerdict>;
    // No value means that the line is not the runtimes line; an empty list means that it is, and
    // that yt-dlp saw no runtime. Names and versions can both contain dashes: cutting at the first
    // dash would turn quickjs-ng-0.10.1 into quickjs, and cutting at the last would leave just 13
    // of the version 2024-01-13.
    const struct {
        const char* line;
        std::optional<V> expected;
    } cases[] = {
        {"[debug] JS runtimes: deno-2.9.6, node-20.20.2 (unsupported)",
         V{{"deno", "2.9.6", true}, {"node", "20.20.2", false}}},
        {"[debug] JS runtimes: node-22.12.0", V{{"node", "22.12.0", true}}},
        {"[debug] JS runtimes: bun-1.3.20 (unsupported), quickjs-2024-01-13",
         V{{"bun", "1.3.20", false}, {"quickjs", "2024-01-13", true}}},
        {"[debug] JS runtimes: quickjs-ng-0.10.1", V{{"quickjs-ng", "0.10.1", true}}},
        {"[debug] JS runtimes: deno-unknown (unsupported)", V{{"deno", "unknown", false}}},
        {"[debug] JS runtimes: deno (unknown)", V{{"deno", std::nullopt, false}}},
        {"[debug] JS runtimes: none", V{}},
        {"[debug] JS runtimes: none (disabled)", V{}},
        {"[debug] JS runtimes: deno-2.9.6\r", V{{"deno", "2.9.6", true}}},
        {"[debug] exe versions: ffmpeg 5.1.9-0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto got = parse_js_runtimes_line(c.line);
        // Compared before anything is read through the optionals. Once both are known to agree,
        // testing got alone is enough to skip the cases without a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        // An ASSERT and not an EXPECT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(got->size(), c.expected->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].name, (*c.expected)[i].name);
            EXPECT_EQ((*got)[i].version, (*c.expected)[i].version);
            EXPECT_EQ((*got)[i].supported, (*c.expected)[i].supported);
        }
    }
    // -v makes yt-dlp print the line that is parsed above, and --ignore-config keeps the user's
    // settings out of the answer. --no-js-runtimes must come before the --js-runtimes options: it
    // clears the defaults and what was named earlier, so that exactly the listed candidates are
    // judged, in the order given.
    EXPECT_EQ(runtime_judge_arguments({{"deno", "/t/deno"}, {"node", "/usr/bin/node"}}),
              (std::vector<std::string>{"-v", "--ignore-config", "--no-colors", "--no-js-runtimes", "--js-runtimes",
                                        "deno:/t/deno", "--js-runtimes", "node:/usr/bin/node"}));
}

// A tree of three empty places with files put where each case wants them.
class ToolPlacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps the tests of this fixture apart. The seed can be the same from run
        // to run, so a tree left by an interrupted run may have this very name and is removed
        // first.
        root_ = fs::temp_directory_path() /
                ("orvane-places-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* dir : {"exe", "user", "path"}) fs::create_directories(root_ / dir);
    }
    void TearDown() override { fs::remove_all(root_); }

    // The file just has to exist under the platform's program name. It gets no execute permission
    // and is not run: the tests pass in functions that answer for the programs.
    void put(const char* dir, const std::string& tool) {
        std::ofstream(root_ / dir / orvane::platform::executable_name(tool)) << "#!/bin/sh\n";
    }

    // Stands in for the search of PATH with a look into one folder, so that tools installed on the
    // machine can't change a result. The function holds its own copy of the folder's path and
    // doesn't depend on the fixture object.
    ToolPlaces places() const {
        const fs::path path_dir = root_ / "path";
        return {root_ / "exe", root_ / "user", [path_dir](std::string_view file) {
                    std::optional<fs::path> found;
                    const fs::path candidate = path_dir / std::string(file);
                    if (fs::exists(candidate)) found = candidate;
                    return found;
                }};
    }

    fs::path root_;
};

TEST_F(ToolPlacesTest, ExecutableFolderThenUserToolsFolderThenPath) {
    // holders are the folders that get a copy of the tool, and folder is the one whose copy has to
    // win. The third case leaves out the user folder, and the last puts the tool nowhere.
    const struct {
        std::vector<const char*> holders;
        std::optional<ToolSource> expected;
        const char* folder;
    } cases[] = {
        {{"exe", "user", "path"}, ToolSource::executable_folder, "exe"},
        {{"user", "path"}, ToolSource::user_tools_folder, "user"},
        {{"exe", "path"}, ToolSource::executable_folder, "exe"},
        {{"path"}, ToolSource::path, "path"},
        {{}, std::nullopt, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Files of earlier cases stay in the folders. With one shared name, the copy put into
        // "exe" by the first case would also win the second, so every case gets a tool of its own:
        // tool0, tool1 and so on.
        const std::string tool = "tool" + std::to_string(n++);
        SCOPED_TRACE(tool);
        for (const char* holder : c.holders) put(holder, tool);
        const auto found = find_tool_in(tool, places());
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        // For the tool that is nowhere, the absence was already confirmed above and there is no
        // source or path to compare.
        if (!found) continue;
        EXPECT_EQ(found->source, *c.expected);
        EXPECT_EQ(found->path, root_ / c.folder / orvane::platform::executable_name(tool));
    }
    EXPECT_EQ(source_name(ToolSource::executable_folder), "executable folder");
    EXPECT_EQ(source_name(ToolSource::user_tools_folder), "user tools folder");
    EXPECT_EQ(source_name(ToolSource::path), "PATH");
}

// Without a judge function the choice rests on the program's own rules. Deno comes before node and
// node before bun; node needs a readable and recent enough version, while Deno and bun are taken
// even when theirs can't be read.
TEST_F(ToolPlacesTest, ReportVersionsAgesAndTheFirstSuitableRuntime) {
    const sys_days today = sys_days{2026y / December / 20};
    // Versions by program file name; absent = the probe fails (a hang or an error).
    auto probe_with = [](std::map<std::string, std::string> versions) {
        // Holds a copy of the table, because the returned probe is called after probe_with has
        // ended and its argument is gone.
        return [versions](const fs::path& program, const std::vector<std::string>&) {
            const auto it = versions.find(program.filename().string());
            return it == versions.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    };

    ToolReport empty = inspect_tools(places(), probe_with({}), today);
    EXPECT_FALSE(empty.yt_dlp.found);
    EXPECT_FALSE(empty.js_runtime.found);
    // Compared as literal text, so the key order, the spaces and the explicit null values are part
    // of what is checked. A missing tool keeps all its keys.
    const std::string none_json = tool_report_members(empty);
    EXPECT_NE(none_json.find(R"("yt_dlp": {"found": false, "path": null, "source": null, "version": null, "age_days": null})"),
              std::string::npos)
        << none_json;
    EXPECT_NE(none_json.find(R"("js_runtime": {"found": false, "name": null, "path": null, "version": null, "supported": false, "seen_version": null})"),
              std::string::npos)
        << none_json;

    // The tools are spread over the three places. ffprobe is put nowhere, so it has to be reported
    // as missing although ffmpeg is found.
    put("user", "yt-dlp");
    put("path", "ffmpeg");
    put("exe", "node");
    put("path", "bun");
    put("path", "qjs");
    const std::string node = orvane::platform::executable_name("node");
    const std::string ytdlp = orvane::platform::executable_name("yt-dlp");
    const std::string ffmpeg = orvane::platform::executable_name("ffmpeg");
    const std::string bun = orvane::platform::executable_name("bun");

    // An old node is passed over; bun comes next.
    ToolReport old_node = inspect_tools(
        places(), probe_with({{ytdlp, "2026.10.26"}, {ffmpeg, "ffmpeg version 7.1"}, {node, "v18.19.0"},
                              {bun, "1.1.3"}}),
        today);
    EXPECT_TRUE(old_node.yt_dlp.found);
    EXPECT_EQ(old_node.yt_dlp.source, ToolSource::user_tools_folder);
    EXPECT_EQ(old_node.yt_dlp.version, "2026.10.26");
    EXPECT_EQ(old_node.yt_dlp.age_days, 55);
    EXPECT_EQ(old_node.ffmpeg.version, "ffmpeg version 7.1");
    EXPECT_FALSE(old_node.ffprobe.found);
    EXPECT_EQ(old_node.js_runtime.name, "bun");
    EXPECT_EQ(old_node.js_runtime.version, "1.1.3");

    // A node that says nothing cannot be judged either; bun is still found
    // although its version cannot be read.
    ToolReport silent = inspect_tools(places(), probe_with({}), today);
    // A failed probe doesn't make the tool count as missing: it is still found, but has no
    // version, and without a version there is no age.
    EXPECT_TRUE(silent.yt_dlp.found);
    EXPECT_EQ(silent.yt_dlp.version, std::nullopt);
    EXPECT_EQ(silent.yt_dlp.age_days, std::nullopt);
    EXPECT_EQ(silent.js_runtime.name, "bun");
    EXPECT_EQ(silent.js_runtime.version, std::nullopt);

    // yt-dlp's own version is unreadable here, and the runtime is still chosen.
    ToolReport good_node = inspect_tools(places(), probe_with({{node, "v22.3.0"}}), today);
    EXPECT_EQ(good_node.js_runtime.name, "node");
    EXPECT_EQ(good_node.js_runtime.path, root_ / "exe" / node);

    // Deno is put into the last of the three places and still wins over the node in the first one.
    // The order of the runtimes comes before the order of the places, which decides just between
    // copies of the same tool.
    put("path", "deno");
    ToolReport deno = inspect_tools(places(), probe_with({{node, "v22.3.0"}}), today);
    EXPECT_EQ(deno.js_runtime.name, "deno");
    EXPECT_EQ(deno.js_runtime.version, std::nullopt);
}

// v20.20.2 is recent enough for the program's own check, as the last part of this test shows. When
// node is turned down here, that is the effect of yt-dlp's verdict alone.
TEST_F(ToolPlacesTest, YtdlpJudgesTheRuntimesAndTheFirstOneItTakesIsChosen) {
    const sys_days today = sys_days{2026y / December / 20};
    put("user", "yt-dlp");
    put("exe", "node");
    put("path", "bun");
    const std::string ytdlp = orvane::platform::executable_name("yt-dlp");
    const std::string node = orvane::platform::executable_name("node");
    auto probe = [&](const char* ytdlp_version) {
        // Copies the version and both names, since the probe is used after this outer call has
        // returned.
        return [=](const fs::path& program, const std::vector<std::string>&) -> std::optional<std::string> {
            if (program.filename() == ytdlp) return ytdlp_version;
            if (program.filename() == node) return "v20.20.2";
            return "1.3.1";
        };
    };
    std::vector<std::vector<std::string>> asked;
    auto judge_saying = [&](std::optional<std::string> line) {
        // The log is shared by reference and the line is copied: all judges made here add to the
        // same list, so its size counts how often yt-dlp was asked.
        return [&asked, line](const fs::path&, const std::vector<std::string>& args) {
            asked.push_back(args);
            return line;
        };
    };

    const ToolReport refused_node = inspect_tools(
        places(), probe("2026.08.19"), today,
        judge_saying("[debug] JS runtimes: bun-1.3.1, node-20.20.2 (unsupported)"));
    ASSERT_EQ(asked.size(), 1u);
    // One call asks about both runtimes, node before bun, each with the full path at which it was
    // found.
    EXPECT_EQ(asked[0], runtime_judge_arguments({{"node", root_ / "exe" / node},
                                                 {"bun", root_ / "path" / orvane::platform::executable_name("bun")}}));
    EXPECT_EQ(refused_node.js_runtime.name, "bun");
    EXPECT_TRUE(refused_node.js_runtime.supported);
    EXPECT_EQ(refused_node.js_runtime.seen_version, "1.3.1");

    // When yt-dlp takes none of them, the report still names a runtime, marked as unsupported, so
    // that a reader can see what is there. It is the first in the program's order: node, although
    // yt-dlp's line begins with bun.
    const ToolReport none_taken = inspect_tools(
        places(), probe("2026.08.19"), today,
        judge_saying("[debug] JS runtimes: bun-1.3.1 (unsupported), node-20.20.2 (unsupported)"));
    EXPECT_TRUE(none_taken.js_runtime.found);
    EXPECT_EQ(none_taken.js_runtime.name, "node");
    EXPECT_FALSE(none_taken.js_runtime.supported);
    // The two versions come from different sources. seen_version is what yt-dlp printed, 20.20.2,
    // and version is node's own answer with its leading v.
    EXPECT_EQ(none_taken.js_runtime.seen_version, "20.20.2");
    EXPECT_EQ(none_taken.js_runtime.version, "v20.20.2");
    const std::string json = tool_report_members(none_taken);
    EXPECT_NE(json.find(R"("version": "v20.20.2", "supported": false, "seen_version": "20.20.2"})"), std::string::npos)
        << json;

    // A runtime yt-dlp does not list (it would not run) is refused too.
    const ToolReport unlisted = inspect_tools(places(), probe("2026.08.19"), today,
                                              judge_saying("[debug] JS runtimes: none"));
    EXPECT_EQ(unlisted.js_runtime.name, "node");
    EXPECT_FALSE(unlisted.js_runtime.supported);

    // No line (the judge could not tell), and a yt-dlp too old to be asked:
    // the runtime counts as it always did.
    asked.clear();
    // The first version is new enough for yt-dlp to be asked, but the judge returns no line. The
    // second is older than 2025.11.12, so the judge is not called. Both end the same way: node is
    // supported by its own version and not marked as judged.
    for (const char* version : {"2026.08.19", "2023.03.04"}) {
        SCOPED_TRACE(version);
        const ToolReport report = inspect_tools(places(), probe(version), today, judge_saying(std::nullopt));
        EXPECT_EQ(report.js_runtime.name, "node");
        EXPECT_TRUE(report.js_runtime.supported);
        EXPECT_FALSE(report.js_runtime.judged);
        EXPECT_EQ(report.js_runtime.seen_version, std::nullopt);
    }
    EXPECT_EQ(asked.size(), 1u);  // only the new one was asked
}

}  // namespace


namespace {

// A folder of its own for one test, removed afterwards.
class ScratchFolder {
public:
    // Two random numbers in the name make it very unlikely that two runs meet in the same folder.
    ScratchFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("orvane-tools-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        // The form with an error code doesn't throw when a file can't be removed. An exception
        // that left a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Not copyable, because the object owns the folder: a copy's destructor would remove it while
    // the other object still used it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// With a start of 0, rfind can match at the beginning only and doesn't search the rest. An empty
// prefix fits every text, so callers that expect an empty text have to check that separately.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(ToolFolderLock, EachFailureSaysWhichStepAndWhy) {
    const ScratchFolder scratch;
    const fs::path root = scratch.path();
    // A plain file where a parent folder is needed: making a folder below it fails on every
    // platform and without any change of permissions.
    std::ofstream(root / "a file") << "in the way";
    // A folder at the path of the lock file, so that opening it as a file fails. This also makes
    // "data", which the other cases share.
    fs::create_directories(root / "data" / "lock-is-a-folder");
    const std::string u = portable::utf8(root);
    const char* sep = portable::on_windows ? "\\" : "/";

    std::string reason;
    const ToolFolder good{root / "data" / "tools", root / "data" / "update.lock"};
    // The returned object is the lock, and it has to stay alive through the loop below: the case
    // "the lock is held" asks for the same lock again.
    const auto held = lock_tool_folder(good, reason);
    ASSERT_NE(held, nullptr) << reason;
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(fs::is_directory(good.tools_folder));

    // Each case spoils one step and leaves the others in order. The first uses other.lock, because
    // update.lock is held during the whole loop and could otherwise be the cause of the failure.
    const struct {
        const char* label;
        ToolFolder folder;
        std::string says;
    } cases[] = {
        {"the tools folder cannot be made", {root / "a file" / "tools", root / "data" / "other.lock"},
         "the folder " + u + sep + "a file" + sep + "tools could not be created ("},
        {"the lock's folder cannot be made", {root / "data" / "tools", root / "a file" / "update.lock"},
         "the folder " + u + sep + "a file could not be created ("},
        {"the lock is held", good, "another update is running ("},
        {"the lock file cannot be opened", {root / "data" / "tools", root / "data" / "lock-is-a-folder"},
         "the lock file " + u + sep + "data" + sep + "lock-is-a-folder could not be opened ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reason.clear();
        EXPECT_EQ(lock_tool_folder(c.folder, reason), nullptr);
        EXPECT_TRUE(starts_with(reason, c.says)) << reason;
        EXPECT_EQ(reason.back(), ')') << reason;  // with the system's own words
        // says ends with the opening bracket, and the closing one adds 1. A longer message
        // therefore has at least one character between the brackets, whatever the system's wording
        // and language are.
        EXPECT_GT(reason.size(), c.says.size() + 1) << reason;
    }
}

TEST(RunFailure, SaysWhichProgramAndTheSystemsReason) {
    using orvane::platform::ProcessOutcome;
    // An exit code of -1 stands for a program that has none, because it didn't start or was
    // stopped by a signal, and a signal of 0 means that there was none.
    const auto outcome = [](bool started, int exit_code, int signal, bool timed_out) {
        ProcessOutcome o;
        o.started = started;
        o.start_error = started ? "" : "No such file or directory";
        o.exit_code = exit_code;
        o.signal = signal;
        o.timed_out = timed_out;
        return o;
    };
    // The order of the checks matters. A run over its limit also ends with a signal, 15 in the
    // third case, but is reported as not finished in time. The last output line is added for an
    // exit status or a signal, is left out for a timeout, and is ignored when the program
    // succeeded.
    const struct {
        ProcessOutcome outcome;
        const char* last_line;
        const char* says;
    } cases[] = {
        {outcome(true, 0, 0, false), "fine", ""},
        {outcome(false, -1, 0, false), "", "tar.exe could not be started (No such file or directory)"},
        {outcome(true, -1, 15, true), "half", "tar.exe did not finish within 120 s"},
        {outcome(true, -1, 9, false), "", "tar.exe was stopped by signal 9"},
        {outcome(true, -1, 11, false), "last words", "tar.exe was stopped by signal 11: last words"},
        {outcome(true, 1, 0, false), "tar: x.exe: Not found in archive",
         "tar.exe exited with status 1: tar: x.exe: Not found in archive"},
        {outcome(true, 2, 0, false), "", "tar.exe exited with status 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run_failure("tar.exe", c.outcome, std::chrono::seconds(120), c.last_line), c.says);
    }
}

TEST(FirstOutputLine, TheLineOrWhyThereIsNone) {
    const auto missing = first_output_line(fs::temp_directory_path() / "no-such-program", {}, seconds(5));
    EXPECT_EQ(missing.line, std::nullopt);
    // The message has the file name without its folder. The text in the brackets comes from the
    // system and differs between platforms, so just the beginning is compared.
    EXPECT_TRUE(starts_with(missing.failure, "no-such-program could not be started (")) << missing.failure;

    // Under Wine "/bin/sh" is the host's shell, which runs outside any job
    // object: the Windows time limit cannot be shown with it.
    if (portable::on_windows || !fs::exists("/bin/sh")) GTEST_SKIP() << "needs a POSIX /bin/sh";
    // Empty lines are passed over and blanks around the line are cut off. A failed exit status
    // discards a line that was already printed, since it may not be a true answer, and the message
    // quotes the error output instead. A run that succeeds without output is a failure too.
    const struct {
        const char* script;
        std::optional<std::string> line;
        const char* failure;
    } cases[] = {
        {"echo; echo '  2026.01.01  '; echo later", "2026.01.01", ""},
        {"echo 2026.01.01; echo 'no space left' >&2; exit 3", std::nullopt, "sh exited with status 3: no space left"},
        {"kill -KILL $$", std::nullopt, "sh was stopped by signal 9"},
        {"exit 0", std::nullopt, "sh printed nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto answer = first_output_line("/bin/sh", {"-c", c.script}, seconds(30));
        EXPECT_EQ(answer.line, c.line);
        EXPECT_EQ(answer.failure, c.failure);
    }
}

// A check that hangs ends at its time limit, and so does whatever it
// started, also while that holds the output pipes open.
TEST(FirstOutputLine, AHangingProgramEndsWithAllItStarted) {
    if (portable::on_windows || !fs::exists("/bin/sh")) GTEST_SKIP() << "needs a POSIX /bin/sh";
    const ScratchFolder scratch;
    const fs::path pid_file = scratch.path() / "descendant.pid";
    const auto started = std::chrono::steady_clock::now();
    // The argument after the script becomes $0, which passes the path in without quoting it into
    // the script. The shell starts a sleep that inherits its output pipes, writes the sleep's
    // process id to the file, prints a line and then waits until the limit of 1 second stops it.
    const auto answer = first_output_line(
        "/bin/sh", {"-c", "sleep 120 & echo $! > \"$0\"; echo 2026.01.01; wait", pid_file.string()}, seconds(1));
    // The sleep lasts 120 seconds. A call that ended the shell alone and then waited for the pipes
    // to close would take about that long, so 20 seconds tells the two apart even on a slow
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(20));
    // The line was printed before the limit, but an unfinished run gives no line.
    EXPECT_EQ(answer.line, std::nullopt);
    EXPECT_EQ(answer.failure, "sh did not finish within 1 s");
    // Stays 0 when the file is missing, and the check below then stops the test before a wrong
    // process is looked up.
    long descendant = 0;
    std::ifstream(pid_file) >> descendant;
    ASSERT_GT(descendant, 0);
    const fs::path proc = "/proc/" + std::to_string(descendant);
    const auto until = std::chrono::steady_clock::now() + seconds(5);
    // The stat line reads "id (name) state ...". The name may itself contain spaces and brackets,
    // so the state is found two characters after the last closing bracket. Z is a process that has
    // ended but hasn't been collected by its parent, and counts as gone. A missing file leaves the
    // text empty, which also means gone.
    const auto alive = [&] {
        std::ifstream stat(proc / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };
    while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(alive()) << "the program the check started outlived it";
}

// A release host on 127.0.0.1 with one checksum list per case for `file`.
std::function<void(httplib::Server&)> release_routes(const std::string& file) {
    // The file's content is copied into the returned function, which may run after the argument is
    // gone.
    return [file](httplib::Server& server) {
        const std::string digest = sha256_hex(file);
        const auto text = [](std::string body) {
            // The body is copied into the handler, since requests arrive long after the call that
            // made it.
            return [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "text/plain"); };
        };
        // The first line has another digest for a name that begins with tool.bin. The fetch
        // succeeds only when the complete name is matched.
        server.Get("/sums", text(std::string(64, 'a') + "  tool.bin.sig\n" + digest + "  tool.bin\n"));
        server.Get("/sums-other", text(digest + "  other.bin\n"));
        server.Get("/sums-wrong", text(std::string(64, 'b') + "  tool.bin\n"));
        // 2^20 + 1 = 1048577 bytes, one more than the allowed 1 MiB.
        server.Get("/sums-huge", text(std::string((1 << 20) + 1, '#')));
        server.Get("/tool.bin", text(file));
    };
}

TEST(CheckedFetch, EachFailureNamesItsStep) {
    const ScratchFolder scratch;
    const std::string content(300000, 'x');
    const LocalHttpServer host(release_routes(content));
    // The cases follow the steps in order: fetch the list, check its size, find the name, fetch
    // the file, compare the digest. /no-sums and /no-tool.bin have no route, and the server
    // answers them with 404.
    const struct {
        const char* sums;
        const char* file;
        const char* says;
    } cases[] = {
        {"/sums", "/tool.bin", ""},
        {"/no-sums", "/tool.bin", "the checksum list could not be fetched (the server answered with status 404)"},
        {"/sums-huge", "/tool.bin", "the checksum list is larger than 1 MiB (1048577 bytes)"},
        {"/sums-other", "/tool.bin", "the checksum list names no tool.bin"},
        {"/sums", "/no-tool.bin", "the download failed (the server answered with status 404)"},
        {"/sums-wrong", "/tool.bin", "the downloaded file does not match its published checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const fs::path file = scratch.path() / "tool.part";
        std::vector<double> percents;
        const std::string reason =
            fetch_checked({host.address(c.sums), scratch.path() / "sums.part", "tool.bin", host.address(c.file), file},
                          true, [&](double percent) { percents.push_back(percent); });
        EXPECT_TRUE(starts_with(reason, c.says)) << reason;
        // An empty expected text is a prefix of any reason, so the check above would pass for a
        // successful case that in fact failed. This one requires that the reason is empty exactly
        // when none is expected.
        EXPECT_EQ(reason.empty(), std::string(c.says).empty()) << reason;
        EXPECT_FALSE(fs::exists(scratch.path() / "sums.part"));  // the list never stays
        if (reason.empty()) {
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
            ASSERT_FALSE(percents.empty());
            // The reported percentages may repeat but must not fall, and the last one must be 100.
            EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
            EXPECT_EQ(percents.back(), 100.0);
        }
        // The file is removed so that the next case can't meet an earlier download. It may not
        // exist after a failed case, so the error is ignored.
        std::error_code ec;
        fs::remove(file, ec);
    }
}

TEST(FetchJob, OneAtATimeApartFromDownloadsAndTheStatusEndsLast) {
    // The gate, the events and their lock are declared before the job, so they are destroyed after
    // it and its callbacks don't outlive what they use.
    WorkGate gate;
    std::vector<std::string> events;
    std::mutex events_lock;
    // Called from the job's work and from its callback, which run apart from the test's own
    // thread, so the list is guarded by the lock.
    const auto note = [&](std::string event) {
        const std::lock_guard hold(events_lock);
        events.push_back(std::move(event));
    };
    // The callback records the state it sees itself. That shows whether it runs before or after
    // the job leaves "running", and also that status() can be called from inside it.
    FetchJob job(gate, [&] { note("before end, state " + std::string(fetch_state_name(job.status().state))); });
    EXPECT_EQ(job.status().state, FetchState::idle);

    // A download holds the gate: nothing starts and nothing runs.
    ASSERT_EQ(gate.begin(Work::download), Work::none);
    bool ran = false;
    // The three texts are the message while the work runs, the answer given to a download that
    // asks meanwhile, and the beginning of the message after an exception.
    EXPECT_EQ(job.start({"Getting X…", "X is being fetched.", "X could not be fetched: ",
                         [&](const std::function<void(double)>&) {
                             ran = true;
                             return ToolFetchResult{true, "X is here."};
                         }}),
              FetchStart::refused_download_running);
    // The test took the gate itself with begin, so it also has to give it back before the next
    // start can succeed.
    gate.end();
    EXPECT_FALSE(ran);
    EXPECT_EQ(job.status().state, FetchState::idle);

    // Holds the work at a known point until the test has looked at the running state. The work
    // gets its own copy of the shared future.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    EXPECT_EQ(job.start({"Getting X…", "X is being fetched.", "X could not be fetched: ",
                         [&, released](const std::function<void(double)>& on_percent) {
                             on_percent(40);
                             on_percent(30);  // never backwards
                             released.wait();
                             note("work done");
                             return ToolFetchResult{true, "X is here."};
                         }}),
              FetchStart::started);
    EXPECT_EQ(job.status().state, FetchState::running);
    EXPECT_EQ(job.status().message, "Getting X…");
    // The job refuses before it uses the work, so an empty function does no harm here.
    EXPECT_EQ(job.start({"again", "again", "again", nullptr}), FetchStart::already_running);
    // A begin that is refused returns what holds the gate and takes nothing, so no end belongs to
    // it.
    EXPECT_EQ(gate.begin(Work::download), Work::tool_fetch);
    EXPECT_EQ(job.download_refusal(), "X is being fetched.");
    // The work runs on another thread and may not have reported yet. Up to 10000 looks with a
    // pause of 1 ms give it about 10 seconds before the test fails.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 10000 && job.status().percent != 40.0; ++i) std::this_thread::sleep_for(milliseconds(1));
        return job.status().percent == 40.0;
    }());
    release.set_value();
    for (int i = 0; i < 10000 && job.status().state == FetchState::running; ++i) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    const FetchStatus done = job.status();
    EXPECT_EQ(done.state, FetchState::done);
    EXPECT_EQ(done.message, "X is here.");
    // The later report of 30 didn't lower it, and finishing doesn't raise it to 100: the last
    // accepted value stays.
    EXPECT_EQ(done.percent, 40.0);
    {
        const std::lock_guard hold(events_lock);
        // The callback came after the work and still saw "running". Whoever sees the state "done"
        // can therefore rely on the callback having finished.
        EXPECT_EQ(events, (std::vector<std::string>{"work done", "before end, state running"}));
    }

    // A fetch that throws fails with its own prefix, and the gate is free again.
    EXPECT_EQ(job.start({"Getting X…", "X is being fetched.", "X could not be fetched: ",
                         [](const std::function<void(double)>&) -> ToolFetchResult {
                             throw std::runtime_error("no space left");
                         }}),
              FetchStart::started);
    for (int i = 0; i < 10000 && job.status().state == FetchState::running; ++i) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(job.status().state, FetchState::failed);
    // The message is the given prefix, then the exception's text, then a full stop that the job
    // adds.
    EXPECT_EQ(job.status().message, "X could not be fetched: no space left.");
    // begin tests the gate and takes it in one step. The loop ends with the first call that gets
    // it, and the end below gives it back.
    for (int i = 0; i < 10000 && gate.begin(Work::download) != Work::none; ++i) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    gate.end();
    EXPECT_EQ(fetch_state_name(FetchState::idle), "idle");
    EXPECT_EQ(fetch_state_name(FetchState::failed), "failed");
}

}  // namespace

namespace {

TEST(ToolStatusCache, BackgroundRequestsShareARoundAndTheNewestReportStays) {
    // Each round reports how many rounds came before it in the yt-dlp
    // version; the first two wait until the test lets them finish.
    std::mutex lock;
    std::condition_variable changed;
    // rounds counts the rounds begun, released those allowed to finish and returned those about to
    // hand over their report. All three are guarded by lock.
    int rounds = 0;
    int released = 0;
    int returned = 0;
    const auto round = [&] {
        std::unique_lock hold(lock);
        const int number = rounds++;
        changed.notify_all();
        // Round 0 waits until released is 1 and round 1 until it is 2; round 2 and later ones pass
        // at once. Waiting gives up the lock, so another round can begin meanwhile.
        changed.wait(hold, [&] { return number >= 2 || released > number; });
        ++returned;
        changed.notify_all();
        ToolReport report;
        report.yt_dlp.version = std::to_string(number);
        return report;
    };
    const auto release_round = [&] {
        const std::lock_guard hold(lock);
        ++released;
        changed.notify_all();
    };
    const auto rounds_started = [&](int count) {
        // Returns false after 10 seconds, so a round that never begins fails the test instead of
        // hanging it.
        std::unique_lock hold(lock);
        return changed.wait_for(hold, seconds(10), [&] { return rounds >= count; });
    };
    {
        // The cache lives in a block of its own and ends before the lock, the counters and the
        // condition variable that its rounds use.
        ToolStatusCache cache(round);
        EXPECT_EQ(cache.latest(), std::nullopt);
        // Needs another thread, because with no report stored the call runs round 0 itself and
        // blocks until the test releases it.
        auto first = std::async(std::launch::async, [&] { return cache.current(); });  // starts round 0
        // Round 0 must be under way before the requests below are made, since they are meant to
        // arrive during a running round.
        ASSERT_TRUE(rounds_started(1));
        // Asked for three times while round 0 runs: one more round serves all three.
        cache.refresh_in_background();
        cache.refresh_in_background();
        cache.refresh_in_background();
        release_round();
        EXPECT_EQ(first.get().yt_dlp.version, "0");
        // The requests alone have led to round 1. It began without another call from the test and
        // now waits for its own release.
        ASSERT_TRUE(rounds_started(2));
        // Round 2 starts and ends on this thread while round 1 still runs:
        // round 1, older, must not replace it when it ends.
        cache.refresh_now();
        EXPECT_EQ(cache.latest()->yt_dlp.version, "2");
        release_round();
        // Round 1 has its report stored (or dropped) right after it returns.
        {
            // The rounds return in the order 0, 2, 1, so a count of 3 means that round 1 is
            // through.
            std::unique_lock hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, seconds(10), [&] { return returned == 3; }));
        }
        // The count rises inside the round, before the cache receives the report. The pause gives
        // the cache time to store it wrongly, which the next check would then see.
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(cache.latest()->yt_dlp.version, "2");
    }  // the cache waits for round 1's thread here
    // One round for the first caller, one for the three background requests together and one for
    // refresh_now. With a round for every request there would be five.
    EXPECT_EQ(rounds, 3);
}

}  // namespace

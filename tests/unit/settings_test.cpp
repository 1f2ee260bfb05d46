#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "settings/settings.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace orvane::settings;
using portable::utf8;

namespace {

// Each test runs in a fresh working directory with its own home folder.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        // A name of its own per run: the same test may run at the same
        // time from another build on this machine.
        root_ = fs::temp_directory_path() /
                ("orvane-settings-" + std::to_string(std::random_device{}()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::current_path(root_);
        portable::set_home_folder(root_ / "home");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }
    static void write(const std::string& content) {
        std::ofstream(CONFIG_FILE, std::ios::binary) << content;
    }
    static std::string read() {
        std::ifstream in(CONFIG_FILE, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string fallback() const { return utf8(root_ / "home" / "Downloads"); }
    // A path as a JSON string, backslashes and all.
    static std::string quoted(const std::string& path) { return nlohmann::json(path).dump(); }

    fs::path previous_, root_;
};

}  // namespace

TEST_F(SettingsTest, FallbackWithoutFileOrUsableValue) {
    EXPECT_EQ(get_saved_default_folder(), fallback());  // no file; Downloads need not exist
    const std::string existing = quoted(utf8(root_));
    for (const std::string& content : {
             std::string(R"({"default_path": ""})"),
             std::string(R"({"other": "x"})"),
             std::string(R"({"default_path": 5})"),
             std::string(R"({"default_path": null})"),
             std::string(R"(["x"])"),
             std::string("not json"),
             std::string(""),
             std::string(R"({"default_path": "/no/such/folder"})"),
             "\xEF\xBB\xBF{\"default_path\": " + existing + "}",
             "{\"default_path\": " + existing + "} x",
             std::string(R"({"default_path": 1e400})"),
         }) {
        SCOPED_TRACE(content);
        write(content);
        EXPECT_EQ(get_saved_default_folder(), fallback());
    }
}

TEST_F(SettingsTest, ReturnsExistingSavedPathsUnchanged) {
    fs::create_directories("music");
    std::ofstream("a file") << "x";
    for (const std::string& saved : {utf8(root_), std::string("music"), std::string("a file")}) {
        SCOPED_TRACE(saved);
        write("{\"extra\": 1, \"default_path\": " + quoted(saved) + "}  \n");
        EXPECT_EQ(get_saved_default_folder(), saved);
    }
}

TEST_F(SettingsTest, WritesExactAsciiFormAndReadsItBack) {
    save_new_default_folder("D:\\Media\\Music");
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\Music"})");
    save_new_default_folder("say \"x\"\t");
    EXPECT_EQ(read(), R"({"default_path": "say \"x\"\t"})");

    const fs::path unusual = orvane::platform::path_from_utf8(utf8(root_) + "/M\u00fcsik \U0001F600");
    fs::create_directories(unusual);
    write(R"({"default_path": "old", "extra": true})");
    save_new_default_folder(utf8(unusual));
    const std::string content = read();
    EXPECT_EQ(content.find("extra"), std::string::npos);
    EXPECT_TRUE(std::all_of(content.begin(), content.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(content.find(R"(M\u00fcsik \ud83d\ude00")"), std::string::npos);
    EXPECT_EQ(get_saved_default_folder(), utf8(unusual));
}

TEST_F(SettingsTest, UnwritableOrDirectoryConfigIsHarmless) {
    fs::create_directories(CONFIG_FILE);  // a folder where the file should be
    save_new_default_folder(utf8(root_));
    EXPECT_EQ(get_saved_default_folder(), fallback());
}

TEST_F(SettingsTest, HandEditedFileIsReadInTheSystemCodePage) {
    // "café" typed into the file by an editor that saves in the ANSI code
    // page: a raw 0xE9 byte. Windows reads it as é (code page 1252 on a
    // Western system, and under Wine for an en_US locale); on Linux the
    // system text is UTF-8, where a lone 0xE9 is no text at all.
    fs::create_directories(orvane::platform::path_from_utf8("caf\u00e9"));
    write("{\"default_path\": \"caf\xE9\"}");
    EXPECT_EQ(get_saved_default_folder(), portable::on_windows ? "caf\u00e9" : fallback());
    // What we write ourselves is ASCII, and reads back the same everywhere.
    save_new_default_folder("caf\u00e9");
    EXPECT_EQ(read(), R"({"default_path": "caf\u00e9"})");
    EXPECT_EQ(get_saved_default_folder(), "caf\u00e9");
}

TEST_F(SettingsTest, APipeNamedLikeTheFileIsNotWaitedFor) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps pipes in their own namespace: no file can be one";
#else
    ASSERT_EQ(::mkfifo(CONFIG_FILE, 0600), 0);
#endif
    EXPECT_EQ(get_saved_default_folder(), fallback());  // returns at once
}

TEST_F(SettingsTest, CookiesSettingRoundTripsBesideTheFolder) {
    // No file, or nothing usable: no cookies.
    EXPECT_EQ(get_cookies_from(), "none");
    for (const char* content : {R"({"cookies_from": "opera"})", R"({"cookies_from": "file:"})",
                                R"({"cookies_from": 3})", "\xEF\xBB\xBF{\"cookies_from\": \"firefox\"}", "{"}) {
        SCOPED_TRACE(content);
        write(content);
        EXPECT_EQ(get_cookies_from(), "none");
    }

    // Set first, with no folder saved yet: the folder stays the fallback.
    fs::remove(CONFIG_FILE);
    EXPECT_TRUE(save_cookies_from("chrome"));
    EXPECT_EQ(read(), R"({"cookies_from": "chrome"})");
    EXPECT_EQ(get_saved_default_folder(), fallback());

    // The folder keeps its bytes and comes first; a download keeps the cookies.
    save_new_default_folder("D:\\Media\\M\u00fcsic");
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\M\u00fcsic", "cookies_from": "chrome"})");
    const std::string cookies_file = utf8(root_ / "my cookies.txt");
    EXPECT_TRUE(save_cookies_from("file:" + cookies_file));
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\M\u00fcsic", "cookies_from": )" +
                          quoted("file:" + cookies_file) + "}");
    EXPECT_EQ(get_cookies_from(), "file:" + cookies_file);

    // Back to none: the file is exactly what it was before cookies existed.
    EXPECT_TRUE(save_cookies_from("none"));
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\M\u00fcsic"})");

    // Values that are no setting change nothing.
    for (const std::string& bad : std::vector<std::string>{"", "Firefox", "safari", "file:", std::string("file:a\0b", 8)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(save_cookies_from(bad));
    }
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\M\u00fcsic"})");
}

TEST_F(SettingsTest, ToolSettingsAreWrittenOnlyAwayFromTheirDefaults) {
    // Missing, unknown or damaged values read as the defaults.
    for (const char* content : {"", R"({"ytdlp_channel": "beta", "proxy": "ftp://h", "gentle": 1})", "{"}) {
        SCOPED_TRACE(content);
        write(content);
        const ToolSettings read_back = get_tool_settings();
        EXPECT_EQ((std::vector<std::string>{read_back.ytdlp_channel, read_back.proxy, read_back.gentle}),
                  (std::vector<std::string>{"stable", "system", "yes"}));
    }

    fs::remove(CONFIG_FILE);
    save_new_default_folder("/media/m");
    const std::string today = read();
    // Every setting at its default: the file is exactly today's.
    EXPECT_TRUE(save_tool_settings({}));
    EXPECT_EQ(read(), today);

    EXPECT_TRUE(save_tool_settings({"nightly", "none", "no"}));
    EXPECT_EQ(read(), R"({"default_path": "/media/m", "ytdlp_channel": "nightly", "proxy": "none", "gentle": "no"})");
    // The other settings keep them.
    EXPECT_TRUE(save_cookies_from("firefox"));
    save_new_default_folder("/media/n");
    EXPECT_EQ(read(), R"({"default_path": "/media/n", "cookies_from": "firefox", "ytdlp_channel": "nightly", )"
                      R"("proxy": "none", "gentle": "no"})");

    // Values outside the settings change nothing.
    for (const ToolSettings& bad : {ToolSettings{"Nightly", "none", "no"}, ToolSettings{"stable", "http://", "no"},
                                    ToolSettings{"stable", "none", "true"}}) {
        EXPECT_FALSE(save_tool_settings(bad));
    }
    EXPECT_EQ(get_tool_settings().ytdlp_channel, "nightly");
}

TEST_F(SettingsTest, AProxyPasswordStaysInThisProcess) {
    EXPECT_TRUE(save_tool_settings({"stable", "http://me:s3cret@127.0.0.1:3128", "yes"}));
    EXPECT_EQ(read(), R"({"proxy": "http://me@127.0.0.1:3128"})");
    EXPECT_EQ(get_tool_settings().proxy, "http://me:s3cret@127.0.0.1:3128");
    // Saving the other settings keeps the password for the same address...
    EXPECT_TRUE(save_tool_settings({"nightly", "http://me:s3cret@127.0.0.1:3128", "yes"}));
    EXPECT_EQ(get_tool_settings().proxy, "http://me:s3cret@127.0.0.1:3128");
    // ...another address drops it, also when the first comes back without it.
    EXPECT_TRUE(save_tool_settings({"nightly", "http://other:3128", "yes"}));
    EXPECT_TRUE(save_tool_settings({"nightly", "http://me@127.0.0.1:3128", "yes"}));
    EXPECT_EQ(get_tool_settings().proxy, "http://me@127.0.0.1:3128");
    EXPECT_EQ(read().find("s3cret"), std::string::npos);
    // A password written into the file by hand is not used either.
    write(R"({"proxy": "http://me:typed@h:1"})");
    EXPECT_EQ(get_tool_settings().proxy, "http://me@h:1");
    EXPECT_TRUE(save_tool_settings({}));
}

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace orvane::settings;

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
        ::setenv("HOME", (root_ / "home").c_str(), 1);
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
    std::string fallback() const { return (root_ / "home" / "Downloads").string(); }

    fs::path previous_, root_;
};

}  // namespace

TEST_F(SettingsTest, FallbackWithoutFileOrUsableValue) {
    EXPECT_EQ(get_saved_default_folder(), fallback());  // no file; Downloads need not exist
    const std::string existing = root_.string();
    for (const std::string& content : {
             std::string(R"({"default_path": ""})"),
             std::string(R"({"other": "x"})"),
             std::string(R"({"default_path": 5})"),
             std::string(R"({"default_path": null})"),
             std::string(R"(["x"])"),
             std::string("not json"),
             std::string(""),
             std::string(R"({"default_path": "/no/such/folder"})"),
             "\xEF\xBB\xBF{\"default_path\": \"" + existing + "\"}",
             "{\"default_path\": \"" + existing + "\"} x",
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
    for (const std::string& saved : {root_.string(), std::string("music"), std::string("a file")}) {
        SCOPED_TRACE(saved);
        write("{\"extra\": 1, \"default_path\": \"" + saved + "\"}  \n");
        EXPECT_EQ(get_saved_default_folder(), saved);
    }
}

TEST_F(SettingsTest, WritesExactAsciiFormAndReadsItBack) {
    save_new_default_folder("D:\\Media\\Music");
    EXPECT_EQ(read(), R"({"default_path": "D:\\Media\\Music"})");

    const fs::path unusual = root_ / "Müsik \"x\" 😀";
    fs::create_directories(unusual);
    write(R"({"default_path": "old", "extra": true})");
    save_new_default_folder(unusual.string());
    const std::string content = read();
    EXPECT_EQ(content.find("extra"), std::string::npos);
    EXPECT_TRUE(std::all_of(content.begin(), content.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(content.find(R"(M\u00fcsik \"x\" \ud83d\ude00)"), std::string::npos);
    EXPECT_EQ(get_saved_default_folder(), unusual.string());
}

TEST_F(SettingsTest, UnwritableOrDirectoryConfigIsHarmless) {
    fs::create_directories(CONFIG_FILE);  // a folder where the file should be
    save_new_default_folder(root_.string());
    EXPECT_EQ(get_saved_default_folder(), fallback());
}

TEST_F(SettingsTest, APipeNamedLikeTheFileIsNotWaitedFor) {
    ASSERT_EQ(::mkfifo(CONFIG_FILE, 0600), 0);
    EXPECT_EQ(get_saved_default_folder(), fallback());  // returns at once
}

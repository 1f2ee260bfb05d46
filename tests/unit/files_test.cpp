// Files Orvane writes for itself: replaced whole or not at all, private
// where they hold what only the user may see, and a file told apart from
// whatever later takes its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/portable.h"

namespace {

namespace fs = std::filesystem;
using orvane::platform::FileAccess;
using orvane::platform::make_private_folder;
using orvane::platform::regular_file_identity;
using orvane::platform::write_file_atomically;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("orvane-files-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(folder_, ec);
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder_;
};

TEST_F(FilesTest, AFileIsReplacedWholeOrLeftAsItWas) {
    const fs::path file = folder_ / "queue.json";
    ASSERT_EQ(write_file_atomically(file, "first"), std::nullopt);
    ASSERT_EQ(write_file_atomically(file, std::string(3 << 20, 'x')), std::nullopt);
    EXPECT_EQ(read(file), std::string(3 << 20, 'x'));
    ASSERT_EQ(write_file_atomically(file, ""), std::nullopt);
    EXPECT_EQ(read(file), "");
    EXPECT_EQ(listing(), std::vector<std::string>{"queue.json"}) << "no temporary file is left beside it";

    // A folder in the file's place stays, with what is in it, and the
    // failure says why in the system's words.
    const fs::path taken = folder_ / "history.json";
    fs::create_directories(taken / "inside");
    const auto failed = write_file_atomically(taken, "new");
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(failed->empty());
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"history.json", "queue.json"}));
    EXPECT_TRUE(write_file_atomically(folder_ / "missing" / "config.json", "x").has_value());
}

TEST_F(FilesTest, PrivateFilesAndFoldersAreTheOwnersAlone) {
    if constexpr (portable::on_windows) GTEST_SKIP() << "access lists, not modes; Wine keeps no access lists";
    const fs::path folder = folder_ / "queue-info";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all, fs::perm_options::replace);  // as a 0777 folder left before
    ASSERT_EQ(make_private_folder(folder), std::nullopt);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    ASSERT_EQ(make_private_folder(folder_ / "new" / "deeper"), std::nullopt);
    EXPECT_EQ(fs::status(folder_ / "new" / "deeper").permissions(), fs::perms::owner_all);

    const fs::path secret = folder / "item.info.json";
    ASSERT_EQ(write_file_atomically(secret, "{}", FileAccess::owner_only), std::nullopt);
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A link in the folder's place is not made private through.
    fs::create_directory(folder_ / "elsewhere");
    fs::create_directory_symlink(folder_ / "elsewhere", folder_ / "linked");
    EXPECT_TRUE(make_private_folder(folder_ / "linked").has_value());
}

TEST_F(FilesTest, AFileIsKnownByItsIdentityAndALinkHasNone) {
    const fs::path file = folder_ / "Song.mp3";
    ASSERT_EQ(write_file_atomically(file, "audio"), std::nullopt);
    const auto saved = regular_file_identity(file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(regular_file_identity(file), saved);
    EXPECT_EQ(regular_file_identity(folder_), std::nullopt);
    EXPECT_EQ(regular_file_identity(folder_ / "missing.mp3"), std::nullopt);
    // The same name on another file is another identity.
    fs::rename(file, folder_ / "old.mp3");
    ASSERT_EQ(write_file_atomically(file, "audio"), std::nullopt);
    EXPECT_NE(regular_file_identity(file), saved);
    if constexpr (!portable::on_windows) {
        fs::remove(file);
        fs::create_symlink(folder_ / "old.mp3", file);
        EXPECT_EQ(regular_file_identity(file), std::nullopt) << "a link to the very file saved is still a link";
    }
}

}  // namespace

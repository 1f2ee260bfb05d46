// Where the settings, the queue and the history are kept, the files found
// from earlier versions, and the command line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/earlier_files.h"
#include "platform/paths.h"
#include "settings/data_places.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using orvane::app::CommandOptions;
using orvane::settings::DataPlaces;

namespace {

// A fresh folder, removed with the fixture; the variables set through it
// get their values back.
class DataPlacesTest : public ::testing::Test {
protected:
    // create_directory() returns false for a folder that already exists, so the loop draws another
    // number until the folder is new. A real error throws instead of looping.
    void SetUp() override {
        std::random_device random;
        do {
            root_ = fs::temp_directory_path() / ("orvane-places-" + std::to_string(random()));
        } while (!fs::create_directory(root_));
    }
    // A variable that had no value before goes back to an empty one. The error code keeps a folder
    // that cannot be removed from failing the test.
    void TearDown() override {
        for (const auto& [name, value] : saved_) portable::set_environment(name, value.value_or(""));
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Saves the value found on the first call for a name. The folder test sets one variable
    // several times, and saving again would keep the test's own value as the original. The old
    // value is copied before the change, because the pointer from getenv() may not outlive it.
    void set(const std::string& name, const std::string& value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        portable::set_environment(name, value);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file for the
    // next call. Binary mode keeps line ends as given on Windows.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // A missing file also reads as an empty string, so absence is checked with fs::exists().
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root_;
    // An empty optional marks a variable that was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The home folder is first redirected into the test's own folder, so the defaults can be checked
// without touching the real one. An empty variable has to lead to the default.
TEST_F(DataPlacesTest, UserFoldersFollowThePlatformsRule) {
    const fs::path home = root_ / "home";
    set(portable::on_windows ? "USERPROFILE" : "HOME", portable::utf8(home));
    const std::string given = portable::utf8(root_ / "given");
    struct Case {
        const char* variable;
        std::string value;
        // A pointer and not a result, so the folder is worked out after the variable has been set.
        fs::path (*folder)();
        fs::path expected;
    };
    std::vector<Case> cases;
    // Outside a template both branches are still compiled, so each must stay valid on the other
    // platform.
    if constexpr (portable::on_windows) {
        cases = {
            {"APPDATA", given, orvane::platform::user_config_folder, root_ / "given" / "Orvane"},
            {"APPDATA", "", orvane::platform::user_config_folder, home / "AppData" / "Roaming" / "Orvane"},
            {"LOCALAPPDATA", given, orvane::platform::user_state_folder, root_ / "given" / "Orvane"},
            {"LOCALAPPDATA", given, orvane::platform::user_cache_folder, root_ / "given" / "Orvane"},
            {"LOCALAPPDATA", "", orvane::platform::user_state_folder, home / "AppData" / "Local" / "Orvane"},
        };
    } else {
        cases = {
            {"XDG_CONFIG_HOME", given, orvane::platform::user_config_folder, root_ / "given" / "orvane"},
            {"XDG_CONFIG_HOME", "", orvane::platform::user_config_folder, home / ".config" / "orvane"},
            // A relative value is to be ignored.
            {"XDG_CONFIG_HOME", "relative", orvane::platform::user_config_folder, home / ".config" / "orvane"},
            {"XDG_STATE_HOME", given, orvane::platform::user_state_folder, root_ / "given" / "orvane"},
            {"XDG_STATE_HOME", "", orvane::platform::user_state_folder, home / ".local" / "state" / "orvane"},
            {"XDG_CACHE_HOME", given, orvane::platform::user_cache_folder, root_ / "given" / "orvane"},
            {"XDG_CACHE_HOME", "", orvane::platform::user_cache_folder, home / ".cache" / "orvane"},
        };
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        set(c.variable, c.value);
        EXPECT_EQ(c.folder(), c.expected);
    }
}

// The steps build on each other: no marker, then the marker, then a data dir while the marker is
// still there. An empty first argument stands for no data dir.
TEST_F(DataPlacesTest, DataDirWinsOverThePortableMarkerWhichWinsOverTheUsersFolders) {
    const fs::path program = root_ / "program";
    fs::create_directories(program);
    EXPECT_EQ(orvane::settings::choose_data_places({}, program).kind, DataPlaces::Kind::per_user);
    // An empty file is enough: its presence counts, not its content.
    write(program / "portable", "");
    const DataPlaces portable = orvane::settings::choose_data_places({}, program);
    EXPECT_EQ(portable.kind, DataPlaces::Kind::portable);
    EXPECT_EQ(portable.config_file(), program / "config.json");
    EXPECT_EQ(portable.state_folder, program);
    EXPECT_EQ(portable.preview_file(), program / "download_preview_temp.jpg");
    const DataPlaces given = orvane::settings::choose_data_places("relative", program);
    EXPECT_EQ(given.kind, DataPlaces::Kind::data_dir);
    // A relative data dir is resolved against the working directory, not against the program's
    // folder.
    EXPECT_EQ(given.config_folder, fs::current_path() / "relative");
}

// One file in the target folders is enough to stop the whole copy: state2 holds just a queue, and
// still config.json is not brought into the empty config2.
TEST_F(DataPlacesTest, EarlierFilesAreCopiedOnlyIntoFoldersThatHoldNothingYet) {
    const fs::path work = root_ / "work";
    write(work / "config.json", R"({"default_path": "x"})");
    write(work / "history.json", R"({"entries": []})");
    write(work / "queue-info" / "a.info.json", "{}");
    DataPlaces places{DataPlaces::Kind::per_user, root_ / "config", root_ / "state", root_ / "cache"};

    const auto said = orvane::app::bring_earlier_files(work, places);
    ASSERT_TRUE(said);
    EXPECT_NE(said->find("were copied there"), std::string::npos) << *said;
    EXPECT_EQ(read(root_ / "config" / "config.json"), R"({"default_path": "x"})");
    EXPECT_EQ(read(root_ / "state" / "history.json"), R"({"entries": []})");
    EXPECT_EQ(read(root_ / "state" / "queue-info" / "a.info.json"), "{}");
    // The source had no queue, so none may appear. The next check shows that the source keeps its
    // files: they are copied, not moved.
    EXPECT_FALSE(fs::exists(root_ / "state" / "queue.json"));
    EXPECT_EQ(read(work / "config.json"), R"({"default_path": "x"})");

    // Once: the copies are the user's now, and a changed one stays.
    write(root_ / "config" / "config.json", R"({"default_path": "y"})");
    EXPECT_FALSE(orvane::app::bring_earlier_files(work, places));
    EXPECT_EQ(read(root_ / "config" / "config.json"), R"({"default_path": "y"})");

    // A user whose folders hold only a queue gets no earlier settings.
    DataPlaces other{DataPlaces::Kind::per_user, root_ / "config2", root_ / "state2", root_ / "cache2"};
    write(root_ / "state2" / "queue.json", R"({"items": []})");
    EXPECT_FALSE(orvane::app::bring_earlier_files(work, other));
    EXPECT_FALSE(fs::exists(root_ / "config2" / "config.json"));

    // Nothing to find, or started where the files live anyway.
    EXPECT_FALSE(orvane::app::bring_earlier_files(root_ / "empty", DataPlaces::in_folder(root_ / "fresh")));
    // Source and target are the same folder here, so a copy would write the files onto themselves.
    EXPECT_FALSE(orvane::app::bring_earlier_files(work, DataPlaces::in_folder(work)));
}

// The same action given twice is fine, but two different ones are a mistake, and so is a second
// --data-dir or one without a value. The value may be the next argument or follow an equals sign,
// spaces included.
TEST(CommandOptionsTest, ActionsDataDirAndMistakes) {
    using Action = CommandOptions::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string data_dir;
    };
    const Case cases[] = {
        {{}, Action::serve, ""},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"--update-yt-dlp"}, Action::update_ytdlp, ""},
        {{"--get-deno"}, Action::get_deno, ""},
        {{"--data-dir", "d"}, Action::serve, "d"},
        {{"--data-dir=d e"}, Action::serve, "d e"},
        {{"--get-deno", "--data-dir", "d"}, Action::get_deno, "d"},
        {{"--version", "--version"}, Action::version, ""},
        {{"--data-dir"}, Action::unknown, ""},
        {{"--data-dir="}, Action::unknown, ""},
        {{"--data-dir", "a", "--data-dir", "b"}, Action::unknown, "a"},
        {{"--version", "--help"}, Action::unknown, ""},
        {{"-x"}, Action::unknown, ""},
        {{"serve"}, Action::unknown, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const CommandOptions options = orvane::app::parse_command_options(c.arguments);
        EXPECT_EQ(options.action, c.action);
        // After a mistake the data dir is not checked, so callers should look at the action first.
        if (c.action != Action::unknown) {
            EXPECT_EQ(options.data_dir, c.data_dir);
        }
        EXPECT_EQ(options.problem.empty(), c.action != Action::unknown);
    }
}

}  // namespace

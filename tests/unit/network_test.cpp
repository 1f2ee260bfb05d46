#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "download/ytdlp/network.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "settings/settings.h"
#include "support/portable.h"

using namespace orvane::download;
using orvane::settings::proxy_problem;
using orvane::settings::proxy_without_password;
using orvane::settings::shown_proxy;

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The arguments from `option` on, up to and with its value.
Args option_and_value(const Args& args, const std::string& option) {
    const auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end() || it + 1 == args.end()) return {};
    return {*it, *(it + 1)};
}

}  // namespace

TEST(Network, ProxyAndGentleArguments) {
    EXPECT_EQ(proxy_arguments("system"), Args{});
    EXPECT_EQ(proxy_arguments("none"), (Args{"--proxy", ""}));
    EXPECT_EQ(proxy_arguments("socks5://u:p@127.0.0.1:1080"), (Args{"--proxy", "socks5://u:p@127.0.0.1:1080"}));

    const Args sleep = {"--sleep-subtitles", "5",  "--sleep-requests",     "0.75",
                        "--sleep-interval",  "10", "--max-sleep-interval", "20"};
    struct Case {
        const char* gentle;
        std::size_t items;
        bool pauses;
    };
    for (const Case& c : {Case{"yes", 0, false}, Case{"yes", 10, false}, Case{"yes", 11, true},
                          Case{"no", 500, false}, Case{"maybe", 500, false}}) {
        SCOPED_TRACE(std::string(c.gentle) + " " + std::to_string(c.items));
        EXPECT_EQ(gentle_arguments(c.gentle, c.items), c.pauses ? sleep : Args{});
    }
}

// Every run takes the proxy, before the "--" that ends the options, and an
// empty address (no proxy) survives as an argument of its own.
TEST(Network, EveryRunCarriesTheProxy) {
    const Args direct = proxy_arguments("none");
    DownloadPlan plan;
    plan.url = "https://y.test/w?v=1";
    plan.download_dir = "/music";
    plan.network = direct;
    const std::vector<Args> runs = {
        download_arguments(plan),
        preview_arguments("https://y.test/w?v=1", std::nullopt, std::nullopt, {}, direct),
        lookup_arguments("https://y.test/w?v=1", "/s/x", std::nullopt, std::nullopt, {}, direct),
        playlist_arguments("https://y.test/l?list=1", std::nullopt, {}, direct),
    };
    for (const Args& args : runs) {
        EXPECT_EQ(option_and_value(args, "--proxy"), direct);
        const auto proxy = std::find(args.begin(), args.end(), "--proxy");
        const auto end_of_options = std::find(args.begin(), args.end(), "--");
        EXPECT_LT(proxy, end_of_options);
    }
    // At its default nothing is added anywhere.
    plan.network = {};
    const Args before = download_arguments(plan);
    EXPECT_EQ(std::count(before.begin(), before.end(), "--proxy"), 0);
}

TEST(Network, ProxyAddressesAreChecked) {
    for (const char* good : {"system", "none", "http://127.0.0.1:8080", "https://proxy.example.org",
                             "socks5://[::1]:1080", "HTTP://Proxy-1.example:3128/", "http://user@host:1",
                             "http://me%40work:p%3Ass@host:65535", "socks5://u:@h"}) {
        SCOPED_TRACE(good);
        EXPECT_EQ(proxy_problem(good), std::nullopt);
    }
    struct Bad {
        const char* value;
        const char* words;
    };
    for (const Bad& c : {Bad{"", "begins with"}, Bad{"ftp://h", "begins with"}, Bad{"socks4://h", "begins with"},
                         Bad{"127.0.0.1:8080", "begins with"}, Bad{"System", "begins with"},
                         Bad{"http://", "host name"}, Bad{"http://:80", "host name"}, Bad{"http://h:0", "port"},
                         Bad{"http://h:65536", "port"}, Bad{"http://h:8o", "port"}, Bad{"http://h/path", "nothing after"},
                         Bad{"http://h?x=1", "nothing after"}, Bad{"http://h h", "no spaces"},
                         Bad{"http://h\n", "no spaces"}, Bad{"http://:p@h", "user name"},
                         Bad{"http://u:p%zz@h", "user name"}, Bad{"http://-h", "host name"},
                         Bad{"http://[zz::1]", "host name"}}) {
        SCOPED_TRACE(c.value);
        const auto problem = proxy_problem(c.value);
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find(c.words), std::string::npos) << *problem;
    }
}

TEST(Network, PasswordsAreNeverShown) {
    struct Case {
        const char* address;
        const char* shown;
        const char* stored;
    };
    for (const Case& c : {Case{"http://u:s3cret@h:8080", "http://u:***@h:8080", "http://u@h:8080"},
                          Case{"socks5://u:p%40ss@h", "socks5://u:***@h", "socks5://u@h"},
                          Case{"http://u@h", "http://u@h", "http://u@h"},
                          Case{"http://h:1", "http://h:1", "http://h:1"}, Case{"none", "none", "none"}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(shown_proxy(c.address), c.shown);
        EXPECT_EQ(proxy_without_password(c.address), c.stored);
    }
}

namespace {

// A fresh user data folder for the runs' proxy files; the old one back after.
class RunProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* variable = portable::on_windows ? "LOCALAPPDATA" : "XDG_DATA_HOME";
        if (const char* old = std::getenv(variable)) saved_ = old;
        std::random_device random;
        do {
            root_ = fs::temp_directory_path() / ("orvane-proxy-" + std::to_string(random()));
        } while (!fs::create_directory(root_));
        portable::set_user_data_home(root_);
    }
    void TearDown() override {
        portable::set_environment(portable::on_windows ? "LOCALAPPDATA" : "XDG_DATA_HOME", saved_.value_or(""));
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root_;
    std::optional<std::string> saved_;
};

}  // namespace

// Without credentials the arguments are what they always were, and no file.
TEST_F(RunProxyTest, AnAddressWithoutCredentialsStaysOnTheCommandLine) {
    for (const char* setting : {"system", "none", "http://127.0.0.1:8080", "socks5://[::1]:1080"}) {
        SCOPED_TRACE(setting);
        const RunProxy proxy(setting);
        EXPECT_EQ(proxy.arguments(), proxy_arguments(setting));
        EXPECT_FALSE(proxy.error());
        EXPECT_TRUE(proxy.file().empty());
    }
    EXPECT_FALSE(fs::exists(proxy_configurations_folder()));
}

// A password (or a user name) never becomes an argument: the run gets a
// file of its own, for its owner alone, gone with the run.
TEST_F(RunProxyTest, CredentialsGoIntoAPrivateFileOfTheRun) {
    struct Case {
        const char* address;
        const char* secret;
    };
    for (const Case& c : {Case{"http://orvane:s3cret-Pw@127.0.0.1:3128", "s3cret-Pw"},
                          Case{"socks5://me%40work:p%3Ass@h:1080", "p%3Ass"}, Case{"https://alone@h", "alone"}}) {
        SCOPED_TRACE(c.address);
        fs::path file;
        {
            const RunProxy proxy(c.address);
            ASSERT_FALSE(proxy.error()) << *proxy.error();
            file = proxy.file();
            EXPECT_EQ(proxy.arguments(), (Args{"--config-locations", portable::utf8(file)}));
            for (const std::string& argument : proxy.arguments()) EXPECT_EQ(argument.find(c.secret), std::string::npos);
            EXPECT_EQ(file.parent_path(), proxy_configurations_folder());
            EXPECT_EQ(read(file), proxy_configuration(c.address));
            EXPECT_NE(read(file).find(std::string("--proxy '") + c.address + "'\n"), std::string::npos);
            if constexpr (!portable::on_windows) {
                EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
                EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
            }
            // Two runs at once have a file each.
            const RunProxy other(c.address);
            EXPECT_NE(other.file(), file);
        }
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_TRUE(fs::is_empty(proxy_configurations_folder()));
}

// yt-dlp splits the file as a POSIX shell would: a quote in the address
// ends the quoting, stands escaped, and opens it again.
TEST(Network, TheConfigurationQuotesTheAddress) {
    EXPECT_EQ(proxy_configuration("http://u:it's@h:1"), "# coding: utf-8\n--proxy 'http://u:it'\"'\"'s@h:1'\n");
}

TEST_F(RunProxyTest, AFileThatCannotBeWrittenStopsTheRunAndWhatAKillLeftIsSwept) {
    // Something that is no folder where the folder goes.
    fs::create_directories(proxy_configurations_folder().parent_path());
    std::ofstream(proxy_configurations_folder()) << "in the way";
    {
        const RunProxy proxy("http://u:p@h:1");
        ASSERT_TRUE(proxy.error());
        EXPECT_NE(proxy.error()->find(portable::utf8(proxy_configurations_folder())), std::string::npos)
            << *proxy.error();
        EXPECT_EQ(proxy.error()->find("u:p"), std::string::npos);
        EXPECT_TRUE(proxy.arguments().empty());
    }
    fs::remove(proxy_configurations_folder());
    fs::create_directories(proxy_configurations_folder());
    std::ofstream(proxy_configurations_folder() / "proxy-12345.conf") << "--proxy 'http://u:p@h:1'\n";
    sweep_proxy_configurations();
    EXPECT_TRUE(fs::is_empty(proxy_configurations_folder()));
}

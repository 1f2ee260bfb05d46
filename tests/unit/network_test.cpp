#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "download/ytdlp/network.h"
#include "download/ytdlp/ytdlp_arguments.h"
#include "settings/settings.h"

using namespace orvane::download;
using orvane::settings::proxy_problem;
using orvane::settings::proxy_without_password;
using orvane::settings::shown_proxy;

namespace {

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

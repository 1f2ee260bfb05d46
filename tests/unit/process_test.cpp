// Child processes on Linux, run through /bin/sh scripts that start
// descendants of their own, the way yt-dlp starts FFmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

using namespace orvane::platform;
using namespace std::chrono_literals;

namespace {

// Far longer than any wait below: a descendant still running when a test
// looks has outlived what should have ended it.
constexpr const char* LONG_SLEEP = "sleep 120";
// Every wait on a child is bounded; a test that hangs fails instead.
constexpr auto DEADLINE = 30s;

// Running and not a zombie (an ended orphan may wait a while for init).
bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether pid is gone within a few seconds: a killed process takes a moment
// to end after kill() has returned.
bool ends_soon(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Kills a descendant that a failing test left behind.
struct Leftovers {
    std::vector<pid_t> pids;
    ~Leftovers() {
        for (const pid_t pid : pids) {
            if (running(pid)) ::kill(pid, SIGKILL);
        }
    }
};

struct ScriptRun {
    ProcessOutcome outcome;
    std::vector<std::string> out;
    std::chrono::steady_clock::duration took{};
};

ScriptRun run_script(const std::string& script, ProcessOptions options = {}) {
    ScriptRun run;
    const auto start = std::chrono::steady_clock::now();
    run.outcome = run_process({"/bin/sh", "-c", script}, options,
                              [&](std::string_view line) { run.out.emplace_back(line); }, nullptr);
    run.took = std::chrono::steady_clock::now() - start;
    return run;
}

pid_t first_pid(const ScriptRun& run, Leftovers& leftovers) {
    if (run.out.empty()) throw std::runtime_error("the script printed no pid");
    const pid_t pid = std::stoi(run.out.front());
    leftovers.pids.push_back(pid);
    return pid;
}

}  // namespace

TEST(ChildProcess, ExitStatusAndSignalAreTold) {
    const struct {
        const char* script;
        int exit_code;
        int signal;
    } cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"kill -TERM $$", -1, SIGTERM},
        {"kill -KILL $$", -1, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ScriptRun run = run_script(c.script);
        EXPECT_TRUE(run.outcome.started);
        EXPECT_EQ(run.outcome.exit_code, c.exit_code);
        EXPECT_EQ(run.outcome.signal, c.signal);
        EXPECT_FALSE(run.outcome.timed_out);
    }
    const auto missing = run_process({"/no/such/program"}, {}, nullptr, nullptr);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.start_error.empty());
}

TEST(ChildProcess, GetsExactlyTheEnvironmentGiven) {
    const Environment given = {"ORVANE_A=1", "ORVANE_B=two words", "PATH=/opt/tools:/usr/bin"};
    std::vector<std::string> seen;
    const auto sink = [&](std::string_view line) { seen.emplace_back(line); };
    ASSERT_TRUE(run_process({"/usr/bin/env"}, {.environment = given}, sink, nullptr).started);
    EXPECT_EQ(seen, given);

    seen.clear();
    ASSERT_TRUE(run_process({"/usr/bin/env"}, {}, sink, nullptr).started);
    EXPECT_EQ(seen, start_environment());
}

TEST(ChildProcess, WhatTheChildLeftRunningEndsWithIt) {
    // With the pipes held by the descendant, and with them let go of.
    for (const std::string redirect : {"", " >/dev/null 2>&1"}) {
        SCOPED_TRACE("descendant" + redirect);
        Leftovers leftovers;
        const ScriptRun run = run_script(std::string(LONG_SLEEP) + redirect + " & echo $!");
        const pid_t descendant = first_pid(run, leftovers);
        EXPECT_EQ(run.outcome.exit_code, 0);
        EXPECT_LT(run.took, DEADLINE);
        EXPECT_TRUE(ends_soon(descendant));
    }
}

TEST(ChildProcess, TimeLimitEndsTheWholeTree) {
    const struct {
        const char* label;
        const char* script_head;
        int signal;
    } cases[] = {
        {"ends on SIGTERM", "", SIGTERM},
        {"ignores SIGTERM, so is killed after the grace", "trap '' TERM; ", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Leftovers leftovers;
        const ScriptRun run = run_script(std::string(c.script_head) + LONG_SLEEP + " & echo $!; wait",
                                   {.time_limit = 300ms});
        const pid_t descendant = first_pid(run, leftovers);
        EXPECT_TRUE(run.outcome.timed_out);
        EXPECT_EQ(run.outcome.signal, c.signal);
        EXPECT_EQ(run.outcome.exit_code, -1);
        EXPECT_GE(run.took, 300ms);
        EXPECT_LT(run.took, DEADLINE);
        EXPECT_TRUE(ends_soon(descendant));
    }
}

TEST(ChildProcess, SinkThatThrowsEndsTheTree) {
    Leftovers leftovers;
    pid_t descendant = 0;
    const auto sink = [&](std::string_view line) {
        descendant = std::stoi(std::string(line));
        leftovers.pids.push_back(descendant);
        throw std::runtime_error("the reader gave up");
    };
    EXPECT_THROW((void)run_process({"/bin/sh", "-c", std::string(LONG_SLEEP) + " & echo $!; wait"},
                                   {}, sink, nullptr),
                 std::runtime_error);
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(ends_soon(descendant));
}

TEST(ChildProcess, ImmediateExitPathEndsTreesThatEndWithUs) {
    Leftovers leftovers;
    std::promise<pid_t> started;
    auto descendant = started.get_future();
    auto outcome = std::async(std::launch::async, [&] {
        bool told = false;
        return run_process({"/bin/sh", "-c", std::string(LONG_SLEEP) + " & echo $!; wait"},
                           {.end_with_parent = true},
                           [&](std::string_view line) {
                               if (!told) started.set_value(std::stoi(std::string(line)));
                               told = true;
                           },
                           nullptr);
    });
    ASSERT_EQ(descendant.wait_for(DEADLINE), std::future_status::ready);
    const pid_t pid = descendant.get();
    leftovers.pids.push_back(pid);
    end_child_processes();
    ASSERT_EQ(outcome.wait_for(DEADLINE), std::future_status::ready);
    EXPECT_EQ(outcome.get().signal, SIGKILL);
    EXPECT_TRUE(ends_soon(pid));
}

TEST(ChildProcess, StopFromAnotherThreadEndsTheWholeTreeAtOnce) {
    const struct {
        const char* label;
        const char* script_head;
        int signal;
    } cases[] = {
        {"ends on SIGTERM", "", SIGTERM},
        {"ignores SIGTERM, so is killed after the short grace", "trap '' TERM; ", SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Leftovers leftovers;
        std::stop_source stop;
        std::promise<pid_t> started;
        auto descendant = started.get_future();
        auto outcome = std::async(std::launch::async, [&] {
            bool told = false;
            return run_process({"/bin/sh", "-c", std::string(c.script_head) + LONG_SLEEP + " & echo $!; wait"},
                               {.stop = stop.get_token()},
                               [&](std::string_view line) {
                                   if (!told) started.set_value(std::stoi(std::string(line)));
                                   told = true;
                               },
                               nullptr);
        });
        ASSERT_EQ(descendant.wait_for(DEADLINE), std::future_status::ready);
        const pid_t pid = descendant.get();
        leftovers.pids.push_back(pid);
        const auto asked = std::chrono::steady_clock::now();
        stop.request_stop();
        ASSERT_EQ(outcome.wait_for(DEADLINE), std::future_status::ready);
        // Well inside the two seconds a tree past its time limit gets.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
        const ProcessOutcome ended = outcome.get();
        EXPECT_TRUE(ended.started);
        EXPECT_TRUE(ended.stopped);
        EXPECT_FALSE(ended.timed_out);
        EXPECT_EQ(ended.signal, c.signal);
        EXPECT_TRUE(ends_soon(pid));
    }
}

TEST(ChildProcess, StopAskedBeforeTheStartStartsNothing) {
    const auto marker = std::filesystem::temp_directory_path() /
                        ("orvane-never-started-" + std::to_string(::getpid()));
    std::stop_source stop;
    stop.request_stop();
    const auto outcome = run_process({"/bin/touch", marker.string()}, {.stop = stop.get_token()},
                                     nullptr, nullptr);
    EXPECT_FALSE(outcome.started);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A stop that is never asked for changes nothing.
    std::stop_source unused;
    const ScriptRun run = run_script("exit 4", {.stop = unused.get_token()});
    EXPECT_EQ(run.outcome.exit_code, 4);
    EXPECT_FALSE(run.outcome.stopped);
}

TEST(ChildProcess, StartsWithEverySignalAtItsDefault) {
    // As a shell's `&` leaves them for a program it starts in the background,
    // and more: none of it may reach the child.
    const int ignored[] = {SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE};
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    std::vector<struct sigaction> saved(std::size(ignored));
    for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &ignore, &saved[i]);
    std::vector<std::string> lines;
    const auto outcome = run_process({"/bin/grep", "^SigIgn:", "/proc/self/status"}, {},
                                     [&](std::string_view line) { lines.emplace_back(line); }, nullptr);
    for (std::size_t i = 0; i < std::size(ignored); ++i) ::sigaction(ignored[i], &saved[i], nullptr);
    ASSERT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"SigIgn:\t0000000000000000"}));
}

TEST(ChildProcess, NoDescriptorLeaksAboveTheOldFixedLimit) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr int HIGH_FD = 5000;
    if (limit.rlim_max <= HIGH_FD) GTEST_SKIP() << "the hard descriptor limit is too low here";
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(::dup2(1, HIGH_FD), HIGH_FD);  // inheritable: no close-on-exec flag
    std::vector<std::string> open_fds;
    const auto outcome = run_process({"/bin/ls", "/proc/self/fd"}, {},
                                     [&](std::string_view line) { open_fds.emplace_back(line); },
                                     nullptr);
    ::close(HIGH_FD);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(outcome.exit_code, 0);
    // stdin, stdout, stderr and the folder ls itself reads.
    EXPECT_EQ(open_fds, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(DetachedLaunch, ReapedAtOnceWhileWhatItStartedRuns) {
    // An opener that starts a long-lived program and ends at once, the way
    // xdg-open starts a browser.
    const auto pid_file = std::filesystem::temp_directory_path() /
                          ("orvane-detached-" + std::to_string(::getpid()));
    Leftovers leftovers;
    ASSERT_TRUE(start_detached({"/bin/sh", "-c", std::string(LONG_SLEEP) + " & echo $$ $! > \"$0\"",
                                pid_file.string()},
                               DEADLINE));
    pid_t opener = 0, started = 0;
    std::ifstream(pid_file) >> opener >> started;
    std::filesystem::remove(pid_file);
    ASSERT_GT(started, 0);
    leftovers.pids.push_back(started);
    // No zombie: the opener is gone from the process table altogether.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(opener)));
    EXPECT_TRUE(running(started));  // what it started is not ours to end
    EXPECT_FALSE(start_detached({"/no/such/program"}));
}

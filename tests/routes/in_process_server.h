#pragma once
// The real server in-process on a free port, in a fresh working folder with
// a home folder of its own, next to the stand-ins for yt-dlp and FFmpeg.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "app/routes.h"
#include "app/server.h"

// Waits until `done()` holds, for at most `limit`: false when it never did,
// so that a test fails with its own message instead of hanging.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class InProcessServerTest : public ::testing::Test {
    std::string folder_prefix_;

protected:
    explicit InProcessServerTest(std::string folder_prefix,
                                 const orvane::app::ConnectionLimits& limits = {})
        : folder_prefix_(std::move(folder_prefix)), server_(orvane::app::route_table(), limits) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A name of this run's own: the same test may run in another process
        // at the same time (another build's run on this machine).
        root_ = fs::temp_directory_path() /
                (folder_prefix_ + info->name() + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::current_path(root_);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("STANDIN_LOG", (root_ / "standin.log").c_str(), 1);
        ASSERT_TRUE(server_.bind(0));
        thread_ = std::thread([this] {
            server_.listen();
            listen_returned_ = true;
        });
        ASSERT_TRUE(eventually([this] { return server_.is_running(); })) << "the server never started";
    }

    void TearDown() override {
        server_.stop();
        ASSERT_TRUE(eventually([this] { return listen_returned_.load(); }))
            << "the server still serves 10 s after stop()";
        thread_.join();
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(root_);
    }

    // The Host header a client of this server sends.
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

    std::filesystem::path root_;
    orvane::app::OrvaneServer server_;
    std::thread thread_;
    std::atomic<bool> listen_returned_{false};
};

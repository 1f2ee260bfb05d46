#pragma once
// The real server in-process on a free port, in a fresh working folder with
// a home folder of its own, next to the stand-ins for yt-dlp and FFmpeg.
// On Linux they are the Python scripts beside the test binary; on Windows,
// where Wine cannot wait on those, the native stand-in (standin_tool.exe
// beside the test binary) is copied into the test's folder and put first on
// PATH, and follows script files written there.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "app/routes.h"
#include "app/server.h"
#include "download/jobs/queue.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "settings/data_places.h"
#include "support/portable.h"
#include "tools/tool_manager.h"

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

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class InProcessServerTest : public ::testing::Test {
    std::string folder_prefix_;

protected:
    explicit InProcessServerTest(std::string folder_prefix,
                                 const orvane::app::ConnectionLimits& limits = {})
        : folder_prefix_(std::move(folder_prefix)), server_(orvane::app::route_table(tools_, queue_), limits) {}

    // A client of the server, patient enough for a download's answer.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_.port());
        c.set_read_timeout(std::chrono::seconds(60));
        return c;
    }

    void SetUp() override {
        namespace fs = std::filesystem;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder only this process made: the same test may run at the
        // same time in another process (another build's run on this machine).
        std::random_device random;
        do {
            root_ = fs::temp_directory_path() /
                    (folder_prefix_ + info->name() + "-" + std::to_string(random()) + std::to_string(random()));
        } while (!fs::create_directory(root_));
        fs::create_directories(root_ / "home");
        fs::current_path(root_);
        portable::set_home_folder(root_ / "home");
        // The user tools folder inside it, whatever the runner's own settings.
        portable::set_user_data_home(root_ / "home" / "data");
        portable::set_environment("STANDIN_LOG", portable::utf8(root_ / "standin.log"));
        portable::set_environment("STANDIN_PIDS", portable::utf8(root_ / "standin.pids"));
        if constexpr (portable::on_windows) install_native_standins();
        // Children get the environment as captured, not the live one.
        orvane::platform::capture_start_environment();
        // The settings, the queue and the history in that folder, as
        // --data-dir keeps them: never in the user's own folders.
        orvane::settings::use_data_places(orvane::settings::DataPlaces::in_folder(root_));
        prepare_folder();
        queue_.start(orvane::settings::data_places().state_folder);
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

    // What the native stand-in does for one scenario (the URL's last path
    // segment) or, named "ffmpeg", for FFmpeg. The Python stand-ins read the
    // URL's query instead, so this writes nothing on Linux.
    void standin_script(const std::string& scenario, const std::string& lines) const {
        if constexpr (portable::on_windows) {
            std::ofstream(root_ / "tools" / (scenario + ".script"), std::ios::binary) << lines;
        }
    }

    // Runs in the fresh working folder before the queue reads its files there.
    virtual void prepare_folder() {}

    // The Host header a client of this server sends.
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

private:
    // The scenarios of the Python stand-in, as scripts; the title, the
    // item line's title and the thumbnail come from the URL's query.
    void install_native_standins() {
        namespace fs = std::filesystem;
        const fs::path tools = root_ / "tools";
        fs::create_directories(tools);
        const fs::path standin = orvane::platform::executable_folder() / "standin_tool.exe";
        fs::copy_file(standin, tools / "yt-dlp.exe");
        fs::copy_file(standin, tools / "ffmpeg.exe");
        const char* path = std::getenv("PATH");
        portable::set_environment("PATH", portable::utf8(tools) + ";" + (path ? path : ""));
        const std::string progress = "out [orvane-progress]";
        standin_script("ffmpeg", "write-last\n");
        standin_script("item", "thumbnail\n");
        standin_script("audio", progress + R"({"status": "downloading", "downloaded_bytes": 50, "total_bytes": 100, "speed": 1024, "eta": 1})" "\n" +
                                    progress + R"({"status": "finished", "downloaded_bytes": 100, "total_bytes": 100})" "\n"
                                    "file\nitem\n");
        standin_script("video", "ext mkv\nfile\nitem\n");
        standin_script("fail", "err WARNING: something odd\n"
                               "err ERROR: [generic] first failure\n"
                               "err ERROR: [generic] Unable to download webpage: <HTTP Error 404> & more\n"
                               "exit 1\n");
        standin_script("noitem", "exit 1\n");
        // Still running when it is cancelled: a partial file held open and
        // a child of its own.
        standin_script("partial", progress + R"({"status": "downloading", "downloaded_bytes": 10, "total_bytes": 100, "speed": 1024, "eta": 30})" "\n"
                                      "part\nchild 300\nsleep 300\nexit 1\n");
        // Three seconds whatever the URL asks: longer than every time limit
        // of the server tests.
        standin_script("slow", progress + R"({"status": "downloading", "downloaded_bytes": 10, "total_bytes": 100, "speed": 1024, "eta": 3})" "\n"
                                   "sleep 3\nfile\nitem\n");
        // Reports a moment apart, then a pause of three seconds.
        std::string halt;
        for (const char* done : {"10", "30", "60"}) {
            halt += progress + R"({"status": "downloading", "downloaded_bytes": )" + done +
                    R"(, "total_bytes": 100, "speed": 1024, "eta": 4})" "\nsleep 0.1\n";
        }
        standin_script("halt", halt + "sleep 3\n" + progress +
                                   R"({"status": "finished", "downloaded_bytes": 100, "total_bytes": 100})" "\nfile\nitem\n");
        std::string burst;
        for (int done = 1; done <= 200; ++done) {
            burst += progress + R"({"status": "downloading", "downloaded_bytes": )" + std::to_string(done) +
                     R"(, "total_bytes": 200, "speed": 1024, "eta": 1})" "\n";
        }
        standin_script("burst", burst + progress + R"({"status": "finished", "downloaded_bytes": 200, "total_bytes": 200})" "\nfile\nitem\n");
        std::string sequence = "sleep 0.8\n";
        for (const char* report : {
                 R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 400, "speed": null, "eta": null, "_speed_str": " Unknown B/s", "_eta_str": "Unknown", "_percent_str": "  0.2%"})",
                 R"({"status": "downloading", "downloaded_bytes": 500, "total_bytes_estimate": 1000, "speed": 1468006.4, "eta": 125, "_percent_str": " 50.0%"})",
                 R"({"status": "downloading", "speed": 2048, "eta": 59, "_percent_str": "inf%"})",
                 R"({"status": "finished", "downloaded_bytes": 1000, "total_bytes": 1000, "_percent_str": "100.0%"})",
                 R"({"status": "downloading", "downloaded_bytes": 1, "total_bytes": 3, "speed": 0, "_speed_str": "  0.00B/s ", "eta": 0, "_percent_str": "33.3%"})",
             }) {
            sequence += progress + report + "\nsleep 0.8\n";
        }
        standin_script("sequence", sequence + "file\nitem\n");
    }

protected:
    std::filesystem::path root_;
    // Before the server, which is bound to them and so must go first.
    orvane::tools::ToolManager tools_;
    orvane::download::DownloadQueue queue_{tools_};
    orvane::app::OrvaneServer server_;
    std::thread thread_;
    std::atomic<bool> listen_returned_{false};
};

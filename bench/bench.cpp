// Prints how the hot paths compare with a baseline measured in the same run:
// each progress line is parsed and applied as it arrives, and each stream
// writes an event every 0.3 s, so both must stay a small multiple of plain
// JSON parsing and writing.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/routes.h"
#include "app/server.h"
#include "download/progress/progress.h"
#include "download/progress/progress_stream.h"
#include "download/ytdlp/ytdlp_output.h"
#include "platform/line_splitter.h"

using namespace orvane::download;

namespace {

// Median nanoseconds per call over several rounds.
double time_per_call(const std::function<void()>& work, int calls) {
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) work();
        const auto end = std::chrono::steady_clock::now();
        rounds.push_back(std::chrono::duration<double, std::nano>(end - start).count() / calls);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

volatile std::size_t sink;

// A field of /proc/self/status, in its own unit (kB for memory).
long status_field(const std::string& name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

int open_stream(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const std::string request = "GET /progress-stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(sock, request.data(), request.size(), 0);
    return sock;
}

// Memory and threads of the server itself while many pages follow a download.
void stream_costs() {
    // The stream route alone, following a record of the bench's own.
    ProgressStore record;
    orvane::app::OrvaneServer server({{"GET", "/progress-stream",
                                       [&record](const httplib::Request& request, httplib::Response& response) {
                                           progress_stream(request, response, [&record] { return record.snapshot(); });
                                       }}});
    if (!server.bind(0)) return;
    std::thread serving([&] { server.listen(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long threads_idle = status_field("Threads");
    const long rss_idle = status_field("VmRSS");

    constexpr int streams = 200;
    record.reset();  // "downloading": every stream stays open
    std::vector<int> sockets;
    for (int i = 0; i < streams; ++i) sockets.push_back(open_stream(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long threads_busy = status_field("Threads");
    const long rss_busy = status_field("VmRSS");

    record.set_status("idle");  // every stream ends at its next snapshot
    for (int sock : sockets) ::close(sock);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long threads_after = status_field("Threads");

    std::printf("%-44s %6ld kB, %ld threads\n", "baseline: idle server", rss_idle, threads_idle);
    std::printf("%-44s %6ld kB, %ld threads   ratio to baseline %.2f\n",
                "with 200 open progress streams", rss_busy, threads_busy,
                static_cast<double>(rss_busy) / static_cast<double>(rss_idle));
    std::printf("%-44s %6.1f kB each\n", "memory per open stream",
                static_cast<double>(rss_busy - rss_idle) / streams);
    std::printf("%-44s %ld threads\n", "after the streams ended", threads_after);
    server.stop();
    serving.join();
}

// An encoder's status redrawn with carriage returns, read 16 KiB at a time
// as from a pipe: the cost per byte stays the same however long the stream,
// a small multiple of just finding the line ends.
void line_splitter_costs() {
    for (const int mib : {1, 16}) {
        std::string stream;
        while (stream.size() < static_cast<std::size_t>(mib) << 20) {
            stream += "frame=" + std::to_string(stream.size()) + " fps=25 q=28.0 size=1024kB speed=1.0x\r";
        }
        std::size_t lines = 0;
        const orvane::platform::LineSink count = [&](std::string_view) { ++lines; };
        constexpr std::size_t piece = 16384;
        const double split = time_per_call(
            [&] {
                orvane::platform::LineSplitter splitter(count);
                for (std::size_t at = 0; at < stream.size(); at += piece) {
                    splitter.feed(stream.data() + at, std::min(piece, stream.size() - at));
                }
                splitter.finish();
            },
            1);
        const double scan = time_per_call(
            [&] { sink = static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\r')); }, 1);
        const auto bytes = static_cast<double>(stream.size());
        std::printf("line splitter, %d MiB '\\r' stream: %.3f ns/byte; scan: %.3f ns/byte   ratio %.2f\n",
                    mib, split / bytes, scan / bytes, split / scan);
    }
}

void report(const char* name, double ns, double baseline_ns) {
    std::printf("%-44s %9.0f ns   ratio to baseline %.2f\n", name, ns, ns / baseline_ns);
}

}  // namespace

int main(int argc, char** argv) {
    // bench/bench.py takes only the line splitter's figures into its table.
    if (argc > 1 && std::string_view(argv[1]) == "--line-splitter") {
        line_splitter_costs();
        return 0;
    }
    const std::string json_part =
        R"({"status": "downloading", "downloaded_bytes": 524288, "total_bytes": 1048576, )"
        R"("tmpfilename": "/home/user/Downloads/Some Song.m4a.part", "filename": "/home/user/Downloads/Some Song.m4a", )"
        R"("eta": 3, "speed": 170000.5, "elapsed": 2.9, "ctx_id": null, "_eta_str": "00:03", )"
        R"("_speed_str": "166.02KiB/s", "_percent_str": " 50.0%", "_total_bytes_str": "   1.00MiB", )"
        R"("_total_bytes_estimate_str": "N/A", "_downloaded_bytes_str": "512.00KiB", "_elapsed_str": "00:00:02", )"
        R"("_default_template": " 50.0% of    1.00MiB at  166.02KiB/s ETA 00:03"})";
    const std::string line = std::string(PROGRESS_MARKER) + json_part;
    ProgressStore record;
    constexpr int calls = 20000;

    const double parse_baseline = time_per_call([&] { sink = nlohmann::json::parse(json_part).size(); }, calls);
    const double line_handling = time_per_call(
        [&] {
            if (const auto r = parse_progress_line(line)) ytdl_progress_hook(record, *r);
        },
        calls);
    std::printf("%-44s %9.0f ns\n", "baseline: JSON parse of one progress line", parse_baseline);
    report("progress line parsed and applied", line_handling, parse_baseline);

    record.reset();
    ProgressReport r;
    r.kind = "downloading";
    r.speed = 1.4 * 1048576;
    r.eta = 125;
    r.downloaded_bytes = 1;
    r.total_bytes = 3;
    record.apply(r);
    const nlohmann::json same = {{"status", "downloading"}, {"percent", 33.3}, {"speed", "1.4 MB/s"}, {"eta", "2m 5s"}};
    const double dump_baseline = time_per_call([&] { sink = ("data: " + same.dump() + "\n\n").size(); }, calls);
    const double event = time_per_call([&] { sink = progress_event(record.snapshot()).size(); }, calls);
    std::printf("%-44s %9.0f ns\n", "baseline: JSON dump of one event object", dump_baseline);
    report("snapshot taken and event written", event, dump_baseline);

    line_splitter_costs();
    stream_costs();
    return 0;
}

#pragma once
// The running download's stop request, shared by POST /submit, which runs
// the download, and POST /cancel, which stops it. The route table owns the
// one control and hands it to both.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::download {

class DownloadControl {
public:
    class Run;

    // Asks the running download to stop. True when a download runs and is
    // cancelled (also when it already was), or when a download request has
    // arrived and not yet begun: it then never starts. False when none runs
    // or arrives, or when the running one is past the point where a cancel
    // counts.
    bool cancel();

    // Held from the moment a download request's head is read until its
    // answer is written: a cancel meanwhile counts for it.
    [[nodiscard]] std::shared_ptr<void> arriving();

    // For the way out of the process: no download begins from now on, the
    // running one is cancelled as by cancel(), and the call waits (at most
    // `at_most`) until it has ended, with its files cleaned up, and every
    // download request has been answered.
    void close_and_wait(std::chrono::milliseconds at_most);

    // How many downloads were cancelled so far: what a request made for a
    // download (its preview) while this changed belonged to a cancelled one.
    [[nodiscard]] std::uint64_t cancellations() const;

private:
    friend class Run;
    std::stop_token begin();
    bool finish();
    void end();

    enum class Phase { idle, running, finishing };
    mutable std::mutex lock_;
    std::condition_variable ended_;
    Phase phase_ = Phase::idle;
    bool cancelled_ = false;
    bool closed_ = false;
    int arriving_ = 0;
    // A cancel that came for an arriving request: its download never starts.
    bool cancel_pending_ = false;
    std::stop_source stop_{std::nostopstate};
    std::uint64_t cancellations_ = 0;
};

// One download's hold on the control, from the start of /submit to its
// reply. Only one runs at a time (the download gate sees to that).
class DownloadControl::Run {
public:
    explicit Run(DownloadControl& control) : control_(control), stop_(control.begin()) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { control_.end(); }

    // Asked to stop by a cancel; every child of the download carries it.
    [[nodiscard]] std::stop_token stop() const { return stop_; }

    // The point of no return, right before the download's outcome is made
    // final (its file moved into place, or kept after a failure). False when
    // it was cancelled first: then it must end as cancelled. After a true
    // answer a cancel changes nothing and answers false.
    [[nodiscard]] bool finish() { return control_.finish(); }

private:
    DownloadControl& control_;
    std::stop_token stop_;
};

// POST /cancel: {"cancelled": true} when a running download was stopped,
// {"cancelled": false} when there was none to stop.
void cancel(const httplib::Request& request, httplib::Response& response, DownloadControl& control);

}  // namespace orvane::download

#include "tools/fetch_job.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "download/ytdlp/error_messages.h"

namespace orvane::tools {

std::string_view fetch_state_name(FetchState state) {
    switch (state) {
        case FetchState::idle: return "idle";
        case FetchState::running: return "running";
        case FetchState::done: return "done";
        case FetchState::failed: return "failed";
    }
    return "idle";
}

FetchJob::FetchJob(WorkGate& gate, std::function<void()> before_end)
    : gate_(gate), before_end_(std::move(before_end)) {}

FetchJob::~FetchJob() {
    const std::lock_guard hold(thread_lock_);
    if (thread_.joinable()) thread_.join();
}

FetchStatus FetchJob::status() const {
    const std::lock_guard hold(lock_);
    return status_;
}

std::string FetchJob::download_refusal() const {
    const std::lock_guard hold(lock_);
    return download_refusal_;
}

void FetchJob::set_status(FetchStatus next) {
    const std::lock_guard hold(lock_);
    status_ = std::move(next);
}

void FetchJob::run(const ToolFetch& fetch) {
    ToolFetchResult result;
    try {
        result = fetch.run([this](double percent) {
            const std::lock_guard hold(lock_);
            status_.percent = std::max(percent, status_.percent.value_or(0.0));
        });
    } catch (const std::exception& e) {
        result = {false, fetch.failure_prefix + e.what() + "."};
    }
    try {
        if (before_end_) before_end_();
    } catch (...) {
        // The fetch's own result is what the page is told.
    }
    const double percent = status().percent.value_or(0.0);
    std::optional<std::string> details;
    if (!result.ok) {
        std::string_view lead = fetch.failure_prefix;
        while (!lead.empty() && (lead.back() == ' ' || lead.back() == ':')) lead.remove_suffix(1);
        if (auto plain = download::plain_fetch_failure(lead, result.message)) {
            details = std::move(result.message);
            result.message = std::move(*plain);
        }
    }
    set_status({result.ok ? FetchState::done : FetchState::failed, result.message, details, percent});
    gate_.end();
}

FetchStart FetchJob::start(ToolFetch fetch) {
    switch (gate_.begin(Work::tool_fetch)) {
        case Work::none: break;
        case Work::tool_fetch: return FetchStart::already_running;
        case Work::download: return FetchStart::refused_download_running;
    }
    {
        const std::lock_guard hold(lock_);
        status_ = {FetchState::running, fetch.running_message, std::nullopt, 0.0};
        download_refusal_ = fetch.download_refusal;
    }
    const std::string failure_prefix = fetch.failure_prefix;
    const std::lock_guard hold(thread_lock_);
    // The previous fetch released the gate as its last step: its thread is
    // ending, if it has not ended already.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread([this, fetch = std::move(fetch)] { run(fetch); });
    } catch (...) {
        set_status({FetchState::failed, failure_prefix + "no thread could be started.", std::nullopt, 0.0});
        gate_.end();
    }
    return FetchStart::started;
}

}  // namespace orvane::tools

#include "platform/exit_requests.h"

#include <signal.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orvane::platform {

namespace {

constexpr std::array EXIT_SIGNALS = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void watch_exit_requests(std::function<void(int signal)> on_request) {
    sigset_t watched;
    sigemptyset(&watched);
    for (const int sig : EXIT_SIGNALS) {
        struct sigaction current{};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&watched, sig);
    }
    // Every thread started from now on inherits the mask; children set
    // their own before exec.
    ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    std::thread([watched, on_request = std::move(on_request)] {
        int sig = 0;
        while (::sigwait(&watched, &sig) != 0) {
        }
        on_request(sig);
        end_as_requested(sig);
    }).detach();
}

void end_as_requested(int signal) {
    if (signal != 0) {
        struct sigaction default_action{};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        ::sigaction(signal, &default_action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::raise(signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    }
    std::_Exit(0);
}

}  // namespace orvane::platform

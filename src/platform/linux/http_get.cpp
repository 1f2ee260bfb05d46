#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fetch_once.h"
#include "platform/http_get.h"

namespace orvane::platform {

namespace {

// The destination is opened with the first byte, so a refused address or an
// unreachable server leaves no file behind.
struct Destination {
    const std::filesystem::path& path;
    std::ofstream out;
};

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* context) {
    auto& destination = *static_cast<Destination*>(context);
    if (!destination.out.is_open()) {
        destination.out.open(destination.path, std::ios::binary | std::ios::trunc);
    }
    destination.out.write(data, static_cast<std::streamsize>(size * count));
    return destination.out ? size * count : 0;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool http_get_to_file(const std::string& address, const std::filesystem::path& destination,
                      const std::optional<std::string>& proxy) {
    init_curl_once();
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    Destination target{destination, {}};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // Only web addresses: no file://, no other protocol, also after a redirect.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    if (proxy) curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return false;
    if (!target.out.is_open()) {
        target.out.open(destination, std::ios::binary | std::ios::trunc);  // an empty body
    }
    target.out.close();
    return !target.out.fail();
}

namespace {

struct FetchTarget {
    CURL* curl;
    const std::filesystem::path& path;
    const FetchOptions& options;
    std::ofstream out;
    std::uint64_t received = 0;
    bool write_failed = false;
};

bool success_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// Only a 2xx body is kept; the body of a redirect or an error is dropped.
std::size_t write_fetched(char* data, std::size_t size, std::size_t count, void* context) {
    auto& target = *static_cast<FetchTarget*>(context);
    const std::size_t bytes = size * count;
    if (!success_status(target.curl)) return bytes;
    if (!target.out.is_open()) target.out.open(target.path, std::ios::binary | std::ios::trunc);
    target.out.write(data, static_cast<std::streamsize>(bytes));
    if (!target.out) {
        target.write_failed = true;
        return 0;
    }
    target.received += bytes;
    if (target.options.on_progress) {
        curl_off_t total = -1;
        curl_easy_getinfo(target.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        target.options.on_progress(target.received, total > 0 ? static_cast<std::uint64_t>(total) : 0);
    }
    return bytes;
}

// The Location header as the server sent it; curl's own resolution of it
// is not used, the shared loop resolves it.
std::string location_header(CURL* curl) {
    curl_header* header = nullptr;
    if (curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return {};
    return header->value;
}

struct EasyCloser {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

FetchStep fetch_once(const std::string& address, const std::filesystem::path& destination,
                     const FetchOptions& options) {
    FetchStep step;
    init_curl_once();
    const std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    CURL* curl = easy.get();
    if (!curl) {
        step.reason = "the download could not be set up (libcurl could not start a transfer)";
        return step;
    }
    FetchTarget target{curl, destination, options, {}};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, options.loopback_http ? "http" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Orvane");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.silence_limit.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_fetched);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    // Unset, libcurl takes the environment's proxy; "" goes direct even then.
    if (options.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy->c_str());
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &step.status);

    if (target.write_failed) {
        step.outcome = FetchStep::Outcome::write_failed;
        return step;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        step.outcome = FetchStep::Outcome::timed_out;
        return step;
    }
    if (code == CURLE_PARTIAL_FILE) {
        step.outcome = FetchStep::Outcome::cut_off;
        return step;
    }
    if (code != CURLE_OK) {
        step.reason = std::string("the server could not be reached (") +
                      (error_text[0] ? error_text : curl_easy_strerror(code)) + ")";
        return step;
    }
    if (step.status >= 300 && step.status < 400) {
        step.outcome = FetchStep::Outcome::redirect;
        step.location = location_header(curl);
        return step;
    }
    if (step.status < 200 || step.status >= 300) {
        step.outcome = FetchStep::Outcome::error_status;
        return step;
    }
    if (!target.out.is_open()) target.out.open(destination, std::ios::binary | std::ios::trunc);
    target.out.close();
    step.outcome = target.out.fail() ? FetchStep::Outcome::write_failed : FetchStep::Outcome::saved;
    return step;
}

}  // namespace orvane::platform

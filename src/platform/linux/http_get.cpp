#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <mutex>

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

bool http_get_to_file(const std::string& address, const std::filesystem::path& destination) {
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
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return false;
    if (!target.out.is_open()) {
        target.out.open(destination, std::ios::binary | std::ios::trunc);  // an empty body
    }
    target.out.close();
    return !target.out.fail();
}

}  // namespace orvane::platform

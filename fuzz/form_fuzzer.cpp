// Form bodies in both encodings, through the server's own request path: the
// framing checks, httplib's body reader and its multipart parser, and
// FormFields as the form routes read them. Requests arrive on one kept-alive
// connection, in pieces of the size the first byte sets.

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes.h"
#include "app/server.h"
#include "text/form_fields.h"

namespace {

constexpr std::array<const char*, 6> FIELD_NAMES = {"url",     "save_path", "format",
                                                    "embed_art", "quality", "file_path"};

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Reads the fields as /submit does; whatever was read must survive a trip
// through the URL-encoded form unchanged.
void read_form(const httplib::Request& request, httplib::Response& response) {
    const auto form = orvane::text::FormFields::from_request(request);
    std::string encoded;
    for (const char* name : FIELD_NAMES) {
        if (const auto value = form.get(name)) encoded += std::string(name) + "=" + percent_encode(*value) + "&";
    }
    const auto again = orvane::text::FormFields::from_urlencoded(encoded);
    for (const char* name : FIELD_NAMES) {
        if (form.get(name) != again.get(name)) std::abort();
    }
    response.set_content(form.get_or("url", ""), "text/plain");
}

void page(const httplib::Request&, httplib::Response& response) {
    response.set_content("page", "text/html");
}

const std::vector<orvane::app::Route> ROUTES = {
    {"GET", "/", page},
    {"POST", "/submit", read_form, true},
    {"POST", "/fetch-preview", read_form, true},
    {"POST", "/shutdown-server", page},
};

// One client connection made of the fuzz input; answers are dropped.
class FuzzConnection final : public httplib::Stream {
public:
    FuzzConnection(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, bytes_.size() - offset_});
        std::copy_n(bytes_.data() + offset_, n, ptr);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, std::size_t size) override { return static_cast<ssize_t>(size); }
    bool is_readable() const override { return offset_ < bytes_.size(); }
    bool is_writable() const override { return true; }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 5000;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static orvane::app::OrvaneServer server(ROUTES);
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    FuzzConnection connection(bytes, std::size_t{data[0]} + 1);
    server.serve_stream(connection, 5000);
    // The URL-encoded reader on its own, on every input.
    const auto form = orvane::text::FormFields::from_urlencoded(bytes);
    (void)form.get("url");
    return 0;
}

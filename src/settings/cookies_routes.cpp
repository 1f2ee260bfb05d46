#include "settings/cookies_routes.h"

#include <httplib.h>

#include <filesystem>

#include "platform/browser_cookies.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::settings {

namespace {

void answer(httplib::Response& response, const std::string& setting, std::string_view error = {}) {
    text::JsonObjectWriter json;
    json.string("cookies_from", setting).boolean("chromium_readable", platform::chromium_cookies_readable());
    if (!error.empty()) json.string("error", error);
    response.set_content(json.str(), "application/json");
}

// A cookies.txt that is not there would only fail the next download.
std::string missing_cookies_file(const std::string& setting) {
    constexpr std::string_view prefix = "file:";
    if (!setting.starts_with(prefix)) return {};
    const std::string path = setting.substr(prefix.size());
    std::error_code ec;
    if (std::filesystem::is_regular_file(platform::path_from_utf8(path), ec)) return {};
    return "There is no cookies file at " + path +
           ". Choose the cookies.txt file you saved from your browser, or another setting.";
}

}  // namespace

void cookies_setting(const httplib::Request&, httplib::Response& response) {
    answer(response, get_cookies_from());
}

void set_cookies_setting(const httplib::Request& request, httplib::Response& response) {
    const std::string value = text::FormFields::from_request(request).get_or("cookies_from", "");
    if (!is_cookies_setting(value)) {
        response.status = 400;
        answer(response, get_cookies_from());
        return;
    }
    if (const std::string missing = missing_cookies_file(value); !missing.empty()) {
        response.status = 400;
        answer(response, get_cookies_from(), missing);
        return;
    }
    if (!save_cookies_from(value)) {
        response.status = 500;
        answer(response, get_cookies_from());
        return;
    }
    answer(response, value);
}

}  // namespace orvane::settings

#include "settings/cookies_routes.h"

#include <httplib.h>

#include "platform/browser_cookies.h"
#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::settings {

namespace {

void answer(httplib::Response& response, const std::string& setting,
            const std::optional<std::string>& error = std::nullopt) {
    text::JsonObjectWriter json;
    json.string("cookies_from", setting).boolean("chromium_readable", platform::chromium_cookies_readable());
    if (error) json.string("error", *error);
    response.set_content(json.str(), "application/json");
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
    if (!save_cookies_from(value)) {
        response.status = 500;
        answer(response, get_cookies_from(), write_notice().value_or("The setting could not be saved."));
        return;
    }
    answer(response, value);
}

}  // namespace orvane::settings

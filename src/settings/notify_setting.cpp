#include "settings/notify_setting.h"

#include <httplib.h>

#include "settings/settings.h"
#include "text/form_fields.h"
#include "text/json_writer.h"

namespace orvane::settings {

void write_notify_setting(text::JsonObjectWriter& json) { json.string("notify", get_notify() ? "yes" : "no"); }

std::optional<SettingError> take_notify_setting(const text::FormFields& form) {
    const auto value = form.get("notify");
    if (!value) return std::nullopt;
    if (*value != "yes" && *value != "no") return SettingError{400, "notify is yes or no."};
    if (!save_notify(*value == "yes")) {
        return SettingError{500, "The setting could not be saved: " + std::string(CONFIG_FILE) +
                                     " cannot be written."};
    }
    return std::nullopt;
}

namespace {

std::string settings_json() {
    text::JsonObjectWriter json;
    write_notify_setting(json);
    return json.str();
}

}  // namespace

void get_settings(const httplib::Request&, httplib::Response& response) {
    response.set_content(settings_json(), "application/json");
}

void post_settings(const httplib::Request& request, httplib::Response& response) {
    const auto form = text::FormFields::from_request(request);
    if (const auto error = take_notify_setting(form)) {
        response.status = error->status;
        response.set_content(text::JsonObjectWriter().string("error", error->message).str(), "application/json");
        return;
    }
    response.set_content(settings_json(), "application/json");
}

}  // namespace orvane::settings

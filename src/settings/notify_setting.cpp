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

}  // namespace orvane::settings

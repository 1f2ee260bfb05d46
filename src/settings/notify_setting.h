#pragma once
// "Notify me when downloads finish" under GET/POST /settings as `notify`
// (yes|no). Two small functions that the routes (settings_routes.h) call.

#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::text {
class JsonObjectWriter;
class FormFields;
}

namespace orvane::settings {

// Writes "notify": "yes" or "no".
void write_notify_setting(text::JsonObjectWriter& json);

// Takes `notify` from a POST /settings form when it is there: nullopt when
// it is absent or stored, else the error for the page (and whether it is
// the value's fault, 400, or the file's, 500).
struct SettingError {
    int status;
    std::string message;
};
std::optional<SettingError> take_notify_setting(const text::FormFields& form);

}  // namespace orvane::settings

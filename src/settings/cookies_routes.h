#pragma once
// The sign-in cookies setting as the page reads and changes it.

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::settings {

// GET /cookies-setting: {"cookies_from": setting, "chromium_readable": bool}.
void cookies_setting(const httplib::Request& request, httplib::Response& response);

// POST /cookies-setting with the field `cookies_from`: stores it and answers
// like the GET; status 400 for a value that is no setting.
void set_cookies_setting(const httplib::Request& request, httplib::Response& response);

}  // namespace orvane::settings

#pragma once

namespace httplib {
struct Request;
struct Response;
}

namespace orvane::desktop {

// GET /select-folder: the native folder dialog; {"path": folder or null}.
void select_folder(const httplib::Request& request, httplib::Response& response);

// GET /select-cookies-file: the native open-file dialog; {"path": file or null}.
void select_cookies_file(const httplib::Request& request, httplib::Response& response);

// POST /open-folder: shows the saved file `file_path` in the file manager; 204.
void open_folder(const httplib::Request& request, httplib::Response& response);

}  // namespace orvane::desktop
